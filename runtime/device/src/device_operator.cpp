// Operator records: the operator name, the registration of the operator's
// card memory with the driver, reference counting, and the device's
// operator list (slots 7-9 of its operation table).
#include <ctype.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_driver.h"
#include "rt_error.h"
#include "rt_log.h"
#include "rt_operator.h"
#include "zvccrt.h"

namespace {

// Passes the caller's function, file and line to rt_log under this module's tag.
#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kCreateFailed = 500088;
constexpr uint32_t kLoadFailed = 500089;
// Driver zone that holds the share blocks of type-2 devices.
constexpr uint32_t kShareZone = 3;
// Starting capacity handed to hashmap_create for each function map.
constexpr uint32_t kFunctionCapacity = 64;

// Function records by name (bounded: a stored name need not end in NUL).
template <typename Record>
uint64_t HashFunction(const void* item, uint64_t seed0, uint64_t seed1)
{
    const auto* r = static_cast<const Record*>(item);
    return hash_siphash24(r->name, strnlen(r->name, sizeof r->name), seed0, seed1);
}
template <typename Record>
int CompareFunction(const void* a, const void* b, void*)
{
    return std::strncmp(static_cast<const Record*>(a)->name, static_cast<const Record*>(b)->name, sizeof(Record::name));
}

bool DeviceType2(const operator_info* op) { return op->device->base->dev_type == 2; }

// The share fields are cleared even if the driver refuses the free, so a later registration
// allocates a new block instead of reusing this one. The driver's result is returned.
int ShareFree(operator_info* op)
{
    zvcc_shmre_free_s r;
    std::memset(&r, 0, sizeof r);
    r.zone = kShareZone;
    r.addr = op->share_addr;
    const int ret = rt_driver::Request(op->device->base->fd, ZVCC_SHMRE_FREE, &r);
    if (ret != 0) {
        LOG(RT_LOG_ERROR, "ioctl free share operator id: %s, :%s", op->id, std::strerror(errno));
    }
    op->share_addr = 0;
    op->share_size = 0;
    return ret;
}

// Counted under the operator's own mutex. Returns the new count.
uint32_t add_ref(operator_info* op)
{
    rt_mutex_lock(op->mutex);
    const uint32_t n = ++op->ref;
    rt_mutex_unlock(op->mutex);
    return n;
}

// Saturates at 0 with a warning instead of wrapping. The returned count lets _remove_operator drop
// the record when it reaches 0.
uint32_t _sub_ref_num(operator_info* op)
{
    rt_mutex_lock(op->mutex);
    if (op->ref == 0) {
        LOG(RT_LOG_WARN, "operator reference count is already 0");
    } else {
        --op->ref;
    }
    const uint32_t n = op->ref;
    rt_mutex_unlock(op->mutex);
    return n;
}

// *status is copied out of the driver reply before the result is checked, so it is set even when
// the request fails.
uint32_t _register_operator_bin(operator_info* op, uint32_t size, uint32_t* status)
{
    zvcc_register_operator_s r;
    std::memset(&r, 0, sizeof r);
    r.kind = op->kind;
    rt_operator_id_words(op->id, r.id);
    r.size = size;
    const int ret = rt_driver::Request(op->device->base->fd, ZVCC_REGISTER_OPERATOR, &r);
    *status = r.status;
    if (ret != 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_REGISTER_OPERATOR operator id: %s, error : %s", op->id, std::strerror(errno));
        return kCreateFailed;
    }
    if (op->kind != RT_OPERATOR_VDSP && op->kind != RT_OPERATOR_ODSP) {
        LOG(RT_LOG_ERROR, "operator type incorrect.");
        return kCreateFailed;
    }
    const dev_base* b = op->device->base;
    // VDSP operators use zone 2 and ODSP operators zone 4. The zone must exist on the SoC and have
    // at least one bank.
    const uint32_t zone = op->kind == RT_OPERATOR_VDSP ? 2 : 4;
    if (zone >= b->soc.zone_num || b->zones[zone].bank_num == 0) {
        LOG(RT_LOG_ERROR, "operator id: %s, the device has no operator zone %u.", op->id, zone);
        return kCreateFailed;
    }
    const uint64_t base = b->zones[zone].banks[0].base;
    // The DSP address is the offset from bank 0 plus the zone's entry. Example: dev_addr
    // 0x80001000, base 0x80000000, entry 0x1000 gives 0x2000. A dev_addr below base would wrap,
    // which is why the next check tests it.
    const uint64_t addr = r.dev_addr - base + b->zones[zone].entry;
    // The DSP's view is a 32-bit address: one that does not fit is refused.
    if (r.dev_addr < base || addr > UINT32_MAX) {
        LOG(RT_LOG_ERROR, "operator id: %s, device address 0x%llx gives no 32-bit operator address.", op->id,
            static_cast<unsigned long long>(r.dev_addr));
        return kCreateFailed;
    }
    // All address fields change under the mutex, so rt_operator_place never sees half of a
    // registration. If the share allocation then fails, these new addresses stay in place.
    rt_mutex_lock(op->mutex);
    op->image_size = size;
    op->dev_addr = r.dev_addr;
    op->op_addr = static_cast<uint32_t>(addr);
    uint32_t rc = RT_SUCCESS;
    // A registration again keeps the block it already has when the image fits.
    if (DeviceType2(op) && (op->share_addr == 0 || op->share_size < size)) {
        if (op->share_addr != 0) {
            // The smaller old block is freed first, so a failed allocation below leaves the
            // operator with no block at all.
            ShareFree(op);
        }
        dev_alloc_info binding = {op->device->base->fd, kShareZone};
        const uint64_t share = dev_alloc(size, 0, 0, &binding);
        if (share == SHMTH_BACKING_FAILED) {
            rc = kCreateFailed;  // logged by dev_alloc
        } else {
            op->share_addr = share;
            op->share_size = size;
        }
    }
    rt_mutex_unlock(op->mutex);
    return rc;
}

// The share block is freed even when the driver unregistration fails. Either failure gives
// kLoadFailed.
uint32_t _unregister_operator_bin(operator_info* op)
{
    zvcc_unregister_operator_s r;
    std::memset(&r, 0, sizeof r);
    r.kind = op->kind;
    rt_operator_id_words(op->id, r.id);
    uint32_t rc = RT_SUCCESS;
    if (rt_driver::Request(op->device->base->fd, ZVCC_UNREGISTER_OPERATOR, &r) != 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_REGISTER_OPERATOR operator id: %s, error : %s", op->id, std::strerror(errno));
        rc = kLoadFailed;
    }
    if (op->share_addr != 0 && ShareFree(op) != 0) {
        rc = kLoadFailed;
    }
    return rc;
}

// Unregisters first, then drops both function maps and resets the loaded flag. The mutex goes
// last.
void destroy(operator_info* op)
{
    op->ops.unregister_bin(op);
    hashmap_destroy(op->vdsp_functions);
    hashmap_destroy(op->odsp_functions);
    op->vdsp_functions = nullptr;
    op->odsp_functions = nullptr;
    op->functions_loaded.store(0);
    rt_mutex_destroy(op->mutex);
}

// Positional: destroy, add_ref, sub_ref, register_bin, unregister_bin, in the order of the
// operator_ops fields.
const operator_ops kOperatorOps = {destroy, add_ref, _sub_ref_num, _register_operator_bin, _unregister_operator_bin};

// A new record for the key, or NULL; *result > 1 when it could not be set up.
operator_info* operator_info_new(device_info* d, const operator_key* key, int* result)
{
    auto* op = static_cast<operator_info*>(std::calloc(1, sizeof(operator_info)));
    if (op == nullptr) {
        return nullptr;
    }
    op->device = d;
    // The creator holds the first reference.
    op->ref = 1;
    op->kind = key->kind;
    std::memcpy(op->id, key->id, sizeof op->id);
    std::memcpy(op->name, key->name, sizeof op->name);
    op->ops = kOperatorOps;
    op->vdsp_functions =
        hashmap_create(sizeof(zvccrt_vdsp_function), kFunctionCapacity, 0, 0, HashFunction<zvccrt_vdsp_function>,
                       CompareFunction<zvccrt_vdsp_function>, nullptr, nullptr);
    op->odsp_functions =
        hashmap_create(sizeof(zvccrt_odsp_function), kFunctionCapacity, 0, 0, HashFunction<zvccrt_odsp_function>,
                       CompareFunction<zvccrt_odsp_function>, nullptr, nullptr);
    const bool mutex = rt_mutex_create(&op->mutex) == 0;
    *result = op->vdsp_functions != nullptr && op->odsp_functions != nullptr && mutex ? 0 : 3;
    if (*result > 1) {
        hashmap_destroy(op->vdsp_functions);
        hashmap_destroy(op->odsp_functions);
        if (mutex) {
            rt_mutex_destroy(op->mutex);
        }
        std::free(op);
        return nullptr;
    }
    return op;
}

// The operator list: items freed through their destroy operation, matched
// by id, new records at the head.
void operator_free(void* item)
{
    auto* op = static_cast<operator_info*>(item);
    op->ops.destroy(op);
    std::free(op);
}
int operator_match(void* item, void* key)
{
    // Compares ids as C strings. rt_operator_key_parse always writes a terminated id.
    return std::strcmp(static_cast<operator_info*>(item)->id, static_cast<operator_key*>(key)->id) == 0;
}
bool at_head(void*, void*) { return true; }

void* _insert_operator(device_info* d, void* key)
{
    // Find and create share one lock hold. There is no wait-for-ready step as there is for models,
    // so a found record is returned as it stands with one more reference.
    auto* k = static_cast<operator_key*>(key);
    rt_mutex_lock(d->operator_mutex);
    auto* op = static_cast<operator_info*>(rt_list_find(d->operators, k));
    if (op != nullptr) {
        op->ops.add_ref(op);
        rt_mutex_unlock(d->operator_mutex);
        return op;
    }
    int result = 0;
    op = operator_info_new(d, k, &result);
    if (op == nullptr) {
        rt_mutex_unlock(d->operator_mutex);
        LOG(RT_LOG_ERROR, "%s", result > 1 ? "can not insert operator_info" : "can not malloc operator_info");
        return nullptr;
    }
    if (rt_list_insert_ordered(d->operators, op) != 0) {
        rt_mutex_unlock(d->operator_mutex);
        // The record is taken apart the same way operator_free does at its last release.
        op->ops.destroy(op);
        std::free(op);
        LOG(RT_LOG_ERROR, "can not insert operator_info");
        return nullptr;
    }
    rt_mutex_unlock(d->operator_mutex);
    return op;
}

int _remove_operator(device_info* d, void* key)
{
    rt_mutex_lock(d->operator_mutex);
    auto* op = static_cast<operator_info*>(rt_list_find(d->operators, key));
    if (op == nullptr) {
        rt_mutex_unlock(d->operator_mutex);
        LOG(RT_LOG_ERROR, "operator_info is not found");
        return -1;
    }
    // At 0 the key's record leaves the list, whose release function is operator_free.
    if (op->ops.sub_ref(op) == 0) {
        rt_list_remove(d->operators, key);
    }
    rt_mutex_unlock(d->operator_mutex);
    return 0;
}

// The record is returned without a reference.
void* find_operator(device_info* d, void* key)
{
    rt_mutex_lock(d->operator_mutex);
    void* op = rt_list_find(d->operators, key);
    rt_mutex_unlock(d->operator_mutex);
    return op;
}

}  // namespace

int rt_operator_key_parse(const char* text, operator_key* key)
{
    // The key is zeroed first, so any field the text does not give stays 0. Null or empty text
    // yields no token and -1.
    std::memset(key, 0, sizeof *key);
    if (text == nullptr) {
        return -1;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return -1;
    }
    char* save = nullptr;
    int n = 0;
    // Tokens are split on any of '/', ':' or ';'. The first is the id (at most 32 characters), the
    // second the name (at most 127), the third the decimal kind.
    for (char* tok = strtok_r(copy, "/:;", &save); tok != nullptr && n < 3;
         tok = strtok_r(nullptr, "/:;", &save), ++n) {
        if (n == 0) {
            std::snprintf(key->id, sizeof key->id, "%.32s", tok);
        } else if (n == 1) {
            std::snprintf(key->name, sizeof key->name, "%.127s", tok);
        } else {
            key->kind = static_cast<uint32_t>(std::strtoul(tok, nullptr, 10));
        }
    }
    std::free(copy);
    return n >= 1 && n < 3 ? 0 : -1;
}

void rt_operator_id_words(const char* id, uint32_t words[4])
{
    // The id is read as four 8-character hex groups. Example: "0123456789abcdef" gives 0x01234567,
    // 0x89abcdef, 0, 0.
    const size_t length = strnlen(id, 32);
    for (size_t w = 0; w < 4; ++w) {
        char group[9] = {0};
        if (w * 8 < length) {
            std::memcpy(group, id + w * 8, length - w * 8 < 8 ? length - w * 8 : 8);
        }
        unsigned int v = 0;
        // A group that does not start with a hex digit, or is empty, gives 0. A group like "12zz"
        // gives 0x12, because %x stops at the first non-hex character.
        if (!isxdigit(static_cast<unsigned char>(group[0])) || std::sscanf(group, "%8x", &v) != 1) {
            v = 0;
        }
        words[w] = v;
    }
}

operator_place rt_operator_place(const operator_info* op)
{
    rt_mutex_lock(op->mutex);
    // The last field is the share block on type-2 devices and the device address everywhere else.
    const operator_place place = {op->op_addr, op->image_size, op->dev_addr,
                                  DeviceType2(op) ? op->share_addr : op->dev_addr};
    rt_mutex_unlock(op->mutex);
    return place;
}

void rt_device_operator_slots(device_info* d)
{
    rt_mutex_create(&d->operator_mutex);
    // Operator records are freed through operator_free, matched by id, and inserted at the head.
    d->operators = rt_list_create(operator_free, operator_match, at_head);
    d->ops.insert_operator = _insert_operator;
    d->ops.remove_operator = _remove_operator;
    d->ops.find_operator = find_operator;
}
