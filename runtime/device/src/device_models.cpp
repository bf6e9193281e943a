// The device's model and model-node lists: find or create with the
// wait-for-ready protocol, find, and remove by reference count. The records
// themselves come through the record operations their owner installs.
#include <atomic>

#include "rt_device.h"
#include "rt_model.h"
#include "rt_log.h"

namespace {

#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// The record operations that rt_device_set_record_ops installs. While either pointer is null,
// every list entry below fails: insert gives RT_INSERT_NO_MEMORY, remove gives -1 and find gives
// NULL.
std::atomic<const rt_record_ops*> g_model_ops{nullptr};
std::atomic<const rt_record_ops*> g_node_ops{nullptr};

// The caller must hold the list's mutex. With a non-null identity, only pointer equality counts
// and match is never called; otherwise the first item that match accepts wins. A null list finds
// nothing.
rt_list_node* FindNode(rt_list* list, const rt_record_ops* ops, const model_key* key, void* identity)
{
    for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        if (n->item == identity || (identity == nullptr && ops->match(n->item, key) != 0)) {
            return n;
        }
    }
    return nullptr;
}

// The protocol over one list guarded by `mutex`. A record that is not ready
// is asked again every 10 ms, with no lock held in between.
void* Insert(const rt_record_ops* ops, device_info* d, void* owner, rt_list* list, rt_mutex_t mutex,
             const model_key* key, uint32_t index, int* result, const char* what)
{
    // This bound can grow once a waited-on record reports a batch size. With batch size 4 the loop
    // allows 4 * RT_INSERT_ATTEMPTS rounds of about 10 ms each.
    uint64_t limit = RT_INSERT_ATTEMPTS;
    for (uint64_t attempt = 0; attempt < limit; ++attempt) {
        rt_mutex_lock(mutex);
        // Lookup and create happen under the same lock, so two callers with one key cannot both
        // create a record.
        rt_list_node* found = FindNode(list, ops, key, nullptr);
        if (found == nullptr) {
            int r = 0;
            // create reports through r. Values above 1 mean the record could not be set up; any
            // other value is handed back to the caller as *result.
            void* record = ops->create(d, owner, key, index, &r);
            if (record == nullptr) {
                rt_mutex_unlock(mutex);
                LOG(RT_LOG_ERROR, "can not malloc %s", what);
                *result = RT_INSERT_NO_MEMORY;
                return nullptr;
            }
            // The record is released only after unlocking, and it never entered the list.
            if (r > 1 || rt_list_append(list, record) != 0) {
                rt_mutex_unlock(mutex);
                ops->release(record);
                LOG(RT_LOG_ERROR, "can not insert %s", what);
                *result = RT_INSERT_NO_MEMORY;
                return nullptr;
            }
            rt_mutex_unlock(mutex);
            *result = r;
            return record;
        }
        if (ops->batch_size != nullptr && ops->batch_size(found->item) != 0) {
            limit = uint64_t{RT_INSERT_ATTEMPTS} * ops->batch_size(found->item);
        }
        // State 1 means ready: take a reference and return it. State -1 means it will never become
        // ready, so stop. Any other state waits another round.
        const int state = ops->state(found->item);
        if (state == 1) {
            ops->ref(found->item);
            rt_mutex_unlock(mutex);
            *result = RT_INSERT_FOUND;
            return found->item;
        }
        rt_mutex_unlock(mutex);
        // This is checked before sleeping, so the last attempt returns without a useless 10 ms
        // wait.
        if (state == -1 || attempt + 1 >= limit) {
            break;
        }
        // No lock is held while sleeping, so the thread creating the record can finish it and mark
        // it ready.
        rt_sleep_ms(10);
    }
    *result = RT_INSERT_FAILED;
    return nullptr;
}

// Drops one reference of the record the key (or identity) names; at 0 it
// leaves the list. -1 when there is none.
int Remove(const rt_record_ops* ops, rt_list* list, rt_mutex_t mutex, const model_key* key, void* identity)
{
    rt_mutex_lock(mutex);
    rt_list_node* n = FindNode(list, ops, key, identity);
    if (n == nullptr) {
        rt_mutex_unlock(mutex);
        return -1;
    }
    // unref returns the references left. At 0 the node leaves the list while the lock is still
    // held, so no finder can pick it up halfway.
    if (ops->unref(n->item) == 0) {
        rt_list_remove_node(list, n);  // releases the record
    }
    rt_mutex_unlock(mutex);
    return 0;
}

// A missing operations table reports the same result as a failed allocation. Model records have no
// owner and index 0.
void* _insert_model(device_info* d, void* key, int* result)
{
    const rt_record_ops* ops = g_model_ops.load();
    if (ops == nullptr) {
        *result = RT_INSERT_NO_MEMORY;
        return nullptr;
    }
    return Insert(ops, d, nullptr, d->models, d->model_mutex, static_cast<const model_key*>(key), 0, result,
                  "model_info");
}

// No reference is taken, so the record may be removed once the lock is dropped.
void* find_model(device_info* d, void* key)
{
    const rt_record_ops* ops = g_model_ops.load();
    if (ops == nullptr) {
        return nullptr;
    }
    rt_mutex_lock(d->model_mutex);
    rt_list_node* n = FindNode(d->models, ops, static_cast<const model_key*>(key), nullptr);
    rt_mutex_unlock(d->model_mutex);
    return n != nullptr ? n->item : nullptr;
}

// The key may be the model record itself.
int _remove_model(device_info* d, void* key)
{
    const rt_record_ops* ops = g_model_ops.load();
    if (ops == nullptr) {
        return -1;
    }
    // If key is one of the list's records, it is removed by pointer, and match never sees a record
    // as if it were a key.
    rt_mutex_lock(d->model_mutex);
    void* identity = nullptr;
    for (rt_list_node* n = d->models->first; n != nullptr; n = n->next) {
        identity = n->item == key ? key : identity;
    }
    rt_mutex_unlock(d->model_mutex);
    // The lock is dropped between the scan and Remove. Remove looks the record up again, so a
    // record removed in between only yields -1.
    const int rc = Remove(ops, d->models, d->model_mutex, static_cast<const model_key*>(key), identity);
    if (rc != 0) {
        LOG(RT_LOG_WARN, "model_info is not found");
    }
    return rc;
}

// The model a node key names, with the node list's operations; NULL (logged)
// when there is none.
void* ModelOfNode(device_info* d, void* key, const rt_record_ops** models, const rt_record_ops** nodes)
{
    *nodes = g_node_ops.load();
    *models = g_model_ops.load();
    // The node key is passed to find_model, so model matching must accept node keys as well.
    void* model = find_model(d, key);
    if (model == nullptr || *nodes == nullptr) {
        LOG(RT_LOG_ERROR, "model_info is not found");
        return nullptr;
    }
    return model;
}

void* _insert_model_node(device_info* d, void* key, int* result, uint32_t index)
{
    const rt_record_ops *models, *nodes;
    void* model = ModelOfNode(d, key, &models, &nodes);
    if (model == nullptr) {
        *result = RT_INSERT_NO_MEMORY;
        return nullptr;
    }
    // Nodes live in their model's own list under the model's node mutex. The model is passed as
    // owner, and index goes to create.
    return Insert(nodes, d, model, models->nodes(model), models->node_mutex(model), static_cast<const model_key*>(key),
                  index, result, "model_node_info");
}

int _remove_model_node(device_info* d, void* key)
{
    const rt_record_ops *models, *nodes;
    void* model = ModelOfNode(d, key, &models, &nodes);
    if (model == nullptr) {
        return -1;
    }
    const int rc =
        Remove(nodes, models->nodes(model), models->node_mutex(model), static_cast<const model_key*>(key), nullptr);
    if (rc != 0) {
        LOG(RT_LOG_WARN, "model_node_info is not found");
    }
    return rc;
}

// Unlike find_model, a miss here is logged as an error. No reference is taken.
void* _find_model_node(device_info* d, void* key)
{
    const rt_record_ops *models, *nodes;
    void* model = ModelOfNode(d, key, &models, &nodes);
    if (model == nullptr) {
        return nullptr;
    }
    rt_mutex_t mutex = models->node_mutex(model);
    rt_mutex_lock(mutex);
    rt_list_node* n = FindNode(models->nodes(model), nodes, static_cast<const model_key*>(key), nullptr);
    rt_mutex_unlock(mutex);
    if (n == nullptr) {
        LOG(RT_LOG_ERROR, "model_node_info  is NULL");
        return nullptr;
    }
    return n->item;
}

// Release function of the model list. It does nothing while no model operations are installed.
void release_model(void* record)
{
    const rt_record_ops* ops = g_model_ops.load();
    if (ops != nullptr) {
        ops->release(record);
    }
}
// Match function of the model list. It never matches; all lookups go through FindNode with the
// installed operations instead.
int no_match(void*, void*) { return 0; }

}  // namespace

void rt_device_set_record_ops(const rt_record_ops* models, const rt_record_ops* nodes)
{
    g_model_ops.store(models);
    g_node_ops.store(nodes);
}

// The model slots of a new device record and its model list.
void rt_device_model_slots(device_info* d)
{
    // The default record operations are installed before the first device whenever none are set.
    if (g_model_ops.load() == nullptr) {
        rt_model_records_install();
    }
    d->models = rt_list_create(release_model, no_match, nullptr);
    d->ops.insert_model = _insert_model;
    d->ops.remove_model = _remove_model;
    d->ops.find_model = find_model;
    d->ops.insert_model_node = _insert_model_node;
    d->ops.remove_model_node = _remove_model_node;
    d->ops.find_model_node = _find_model_node;
}
