// The device's model and model-node lists over stand-in records: create,
// wait for ready, reference counts and the lookups by model name string.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "device_fixture.h"
#include "rt_device.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

// Stand-in records: a model (by name) with its node list, a node (by digest).
struct Record {
    // A test record used both as a model (matched by name, owning a node list and its mutex) and
    // as a model node (matched by digest, with `index` and `batch`). `state` is atomic because
    // another thread polls it while waiting for ready.
    model_key key{};
    uint32_t index = 0;
    std::atomic<int> state{0};
    int refs = 1;
    uint32_t batch = 0;
    rt_list* nodes = nullptr;
    rt_mutex_t mutex = nullptr;
};

// CreateModel reports this value as its result, so a test can make model creation fail.
std::atomic<int> g_create_result{0};
// Counts records created but not yet released. TearDown checks it drops back to 0.
std::atomic<int> g_live{0};

void Release(void* r)
{
    auto* rec = static_cast<Record*>(r);
    // Only model records own a node list and a mutex, so node records skip this step.
    if (rec->nodes != nullptr) {
        rt_list_destroy(rec->nodes);
        rt_mutex_destroy(rec->mutex);
    }
    --g_live;
    delete rec;
}
int State(void* r) { return static_cast<Record*>(r)->state.load(); }
void Ref(void* r) { ++static_cast<Record*>(r)->refs; }
int Unref(void* r) { return --static_cast<Record*>(r)->refs; }
int MatchName(void* r, const model_key* k) { return std::strcmp(static_cast<Record*>(r)->key.name, k->name) == 0; }
int MatchDigest(void* r, const model_key* k)
{
    return std::memcmp(static_cast<Record*>(r)->key.digest, k->digest, 16) == 0;
}
uint32_t Batch(void* r) { return static_cast<Record*>(r)->batch; }
int NoMatch(void*, void*) { return 0; }
rt_list* Nodes(void* m) { return static_cast<Record*>(m)->nodes; }
rt_mutex_t NodeMutex(void* m) { return static_cast<Record*>(m)->mutex; }

void* CreateModel(device_info*, void*, const model_key* key, uint32_t, int* result)
{
    auto* r = new Record;
    r->key = *key;
    // The node list releases its elements with Release and is given a match that never matches.
    r->nodes = rt_list_create(Release, NoMatch, nullptr);
    rt_mutex_create(&r->mutex);
    ++g_live;
    *result = g_create_result.load();
    return r;
}
void* CreateNode(device_info*, void*, const model_key* key, uint32_t index, int* result)
{
    auto* r = new Record;
    r->key = *key;
    r->index = index;
    ++g_live;
    *result = 0;
    return r;
}

// Model records provide the node-list and mutex accessors but no batch. Node records provide a
// batch but no list of their own.
const rt_record_ops kModels = {CreateModel, Release, State, Ref, Unref, MatchName, nullptr, Nodes, NodeMutex};
const rt_record_ops kNodes = {CreateNode, Release, State, Ref, Unref, MatchDigest, Batch, nullptr, nullptr};

class Models : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The record operations are installed before init, so the opened device uses these
        // callbacks.
        rt_device_set_record_ops(&kModels, &kNodes);
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        d = g_dev_list_find(0);
    }
    void TearDown() override
    {
        zvccrt_deinit(0);
        EXPECT_EQ(g_live.load(), 0);  // the device's teardown released every record
    }
    static model_key Key(const char* text)
    {
        model_key k;
        EXPECT_EQ(rt_model_key_parse(text, &k), 0);
        return k;
    }
    device_info* d = nullptr;
};

TEST_F(Models, SecondCallerWaitsUntilTheFirstMarksReady)
{
    model_key key = Key("net/a");
    int result = -1;
    auto* first = static_cast<Record*>(d->ops.insert_model(d, &key, &result));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result, 0);
    std::atomic<int> second_result{-1};
    void* second = nullptr;
    std::thread waiter([&] {
        int r = -1;
        second = d->ops.insert_model(d, &key, &r);
        second_result = r;
    });
    // The pause gives the waiting thread time to reach insert_model and block while the record's
    // state is still 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(second_result.load(), -1);  // still waiting
    first->state = 1;
    waiter.join();
    // Once the state becomes 1, the waiter gets the same record with result 1, and the record has
    // gained a second reference.
    EXPECT_EQ(second_result.load(), 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refs, 2);
}

TEST_F(Models, FailedRecordAndRefusedCreation)
{
    model_key key = Key("net/a");
    int result = -1;
    auto* first = static_cast<Record*>(d->ops.insert_model(d, &key, &result));
    // A record marked -1 makes later inserts of its name return null with result 3.
    first->state = -1;
    EXPECT_EQ(d->ops.insert_model(d, &key, &result), nullptr);
    EXPECT_EQ(result, 3);
    g_create_result = 2;
    model_key other = Key("other/a");
    rt_test::TakeLogLines();
    // A creation result of 2 from CreateModel makes the insert fail with result 4 and log one
    // line.
    EXPECT_EQ(d->ops.insert_model(d, &other, &result), nullptr);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "can not insert model_info").size(), 1u);
    // The global persists across tests, so it is put back to 0.
    g_create_result = 0;
}

TEST_F(Models, RemovingDropsReferencesAndTheLastOneReleases)
{
    model_key key = Key("net/a");
    int result = -1;
    auto* m = static_cast<Record*>(d->ops.insert_model(d, &key, &result));
    m->state = 1;
    // The second insert of a ready record adds a reference, giving 2.
    ASSERT_EQ(d->ops.insert_model(d, &key, &result), m);
    EXPECT_EQ(d->ops.remove_model(d, &key), 0);
    EXPECT_EQ(d->ops.find_model(d, &key), m);
    // remove_model accepts either a key or the record itself. This second removal drops the last
    // reference, and the record leaves the list.
    EXPECT_EQ(d->ops.remove_model(d, m), 0);  // by the record itself
    EXPECT_EQ(d->ops.find_model(d, &key), nullptr);
    rt_test::TakeLogLines();
    // Removing a name that is no longer listed returns -1 and logs one line.
    EXPECT_EQ(d->ops.remove_model(d, &key), -1);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "model_info is not found").size(), 1u);
}

TEST_F(Models, NodesByDigestWithinTheirModel)
{
    model_key a = Key("net/a"), b = Key("net:b;extra"), lone = Key("none/a");
    int result = -1;
    // A node is stored under the model of the same name, so inserting before "net" exists fails
    // with result 4.
    EXPECT_EQ(d->ops.insert_model_node(d, &a, &result, 0), nullptr);  // no model yet
    EXPECT_EQ(result, 4);
    static_cast<Record*>(d->ops.insert_model(d, &a, &result))->state = 1;
    auto* na = static_cast<Record*>(d->ops.insert_model_node(d, &a, &result, 3));
    ASSERT_NE(na, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(na->index, 3u);
    // "net:b;extra" has the same model name but the digest of "b", so it becomes a separate node.
    auto* nb = static_cast<Record*>(d->ops.insert_model_node(d, &b, &result, 4));
    EXPECT_NE(nb, na);
    na->state = 1;
    // Inserting an existing, ready node returns the record with result 1. The new index 9 is
    // ignored, and the record keeps index 3.
    EXPECT_EQ(d->ops.insert_model_node(d, &a, &result, 9), na);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(d->ops.find_model_node(d, &b), nb);
    EXPECT_EQ(d->ops.find_model_node(d, &lone), nullptr);

    device_info* dev = nullptr;
    void* found = nullptr;
    EXPECT_EQ(get_model_node_info(0, "net:b", &dev, &found), 0u);
    EXPECT_EQ(found, nb);
    EXPECT_EQ(get_model_info(0, "net/zzz", &dev, &found), 0u);
    // "net/zzz" finds model "net" but no node with that digest, which gives 500082. A missing
    // model gives 500081, text that does not parse gives 500080, and an unopened die gives 500020.
    EXPECT_EQ(get_model_node_info(0, "net/zzz", &dev, &found), 500082u);
    EXPECT_EQ(get_model_info(0, "other/a", &dev, &found), 500081u);
    EXPECT_EQ(get_model_info(0, "net", &dev, &found), 500080u);
    EXPECT_EQ(get_model_info(5, "net/a", &dev, &found), 500020u);
    EXPECT_EQ(d->ops.remove_model_node(d, &b), 0);
    EXPECT_EQ(d->ops.find_model_node(d, &b), nullptr);
}

}  // namespace
