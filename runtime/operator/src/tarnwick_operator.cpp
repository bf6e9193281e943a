// The operator exports: operators created, loaded and destroyed by name
// (VDSP and ODSP twins), and programs: operator images relocated, loaded and
// kept with their functions.
#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "op_elf_com.h"
#include "op_parser.h"
#include "rt_api.h"
#include "rt_driver.h"
#include "rt_operator.h"
#include "zvccrt.h"

namespace {

// Forwards the calling function's name, level and printf-style arguments unchanged to RT_LOG.
#define LOG_AT(function, level, ...) RT_LOG((function), (level), __VA_ARGS__)

// Status codes this file returns: an operator name that does not parse, a record that could not be
// made or found, and a load that failed; other failures return RT_ERR_* codes.
constexpr uint32_t kBadName = 500087;
constexpr uint32_t kCreateFailed = 500088;
constexpr uint32_t kLoadFailed = 500089;
// Functions an image may offer.
constexpr uint32_t kMaxFunctions = 200;

// Keeps %s arguments in the entry logs printable when a caller passes a null name or identifier.
const char* Text(const char* s) { return s != nullptr ? s : "(null)"; }

// The calls of one operator kind: their names and the texts that differ.
struct Flavour {
    // Written into each parsed key, so inserts and lookups are made for this kind.
    uint32_t kind;
    const char* create;
    const char* load;
    const char* destroy;
    const char* label;  // "operator_name" / "odsp_operator_name"
    // printf format of the ioctl failure log; LoadOperator fills it with id, size, source,
    // destination and strerror text in that order, so its conversions must keep that sequence.
    const char* load_failed;
    // printf format of the success log, filled with pid, id, operator address, size, source and
    // destination in that order.
    const char* loaded;
};

// Each table is passed whole to CreateOperator and LoadOperator; the destroy exports take only its
// destroy, label and kind fields.
const Flavour kVdsp = {
    RT_OPERATOR_VDSP,
    "zvccrt_create_operator",
    "zvccrt_load_operator",
    "zvccrt_destroy_operator",
    "operator_name",
    "ioctl ZVCC_LOAD_OPERATOR vdsp operator id: %s, size: 0x%x, src_addr: 0x%llx dst_addr: 0x%llx :%s",
    "ZVCC_LOAD_OPERATOR VDSP, pid: %u, operator id: %s, operator_addr:0x%x, size: 0x%x, src_addr: 0x%llx dst_addr: "
    "0x%llx",
};
const Flavour kOdsp = {
    RT_OPERATOR_ODSP,
    "zvccrt_create_odsp_operator",
    "zvccrt_load_odsp_operator",
    "zvccrt_destroy_odsp_operator",
    "odsp_operator_name",
    "ioctl ZVCC_LOAD_OPERATOR odsp operator id: %s, size: 0x%x, src_addr: 0x%llxdst_addr: 0x%llxerror : %s",
    "ZVCC_LOAD_OPERATOR ODSP, pid: %u, operator id: %s, operator_addr:0x%x, size: 0x%x, src_addr: 0x%llx dst_addr: "
    "0x%llx",
};

// The opened device, or 500020 logged for the call.
uint32_t FindDevice(const char* call, uint32_t dev_id, device_info** d)
{
    *d = g_dev_list_find(dev_id);
    // d is always written, so on failure the caller's pointer is left null.
    if (*d == nullptr) {
        LOG_AT(call, RT_LOG_ERROR, "device:%u, %s error : %s", dev_id, call, rt_error_string(RT_ERR_DEVICE));
        return RT_ERR_DEVICE;
    }
    return RT_SUCCESS;
}

// The operator record of a name's id, or 500088 logged for the call.
uint32_t FindOperator(const char* call, device_info* d, operator_key* key, operator_info** op)
{
    *op = static_cast<operator_info*>(d->ops.find_operator(d, key));
    if (*op == nullptr) {
        LOG_AT(call, RT_LOG_ERROR, "device:%u, %s error : %s", d->dev_id, call, rt_error_string(kCreateFailed));
        return kCreateFailed;
    }
    return RT_SUCCESS;
}

// Fills key from the text name and then overwrites its kind with the caller's, so the kind always
// comes from the export that was called.
uint32_t ParseName(const char* call, const char* name, uint32_t kind, operator_key* key)
{
    if (rt_operator_key_parse(name, key) != 0) {
        LOG_AT(call, RT_LOG_ERROR, "operator_name error. ");
        return kBadName;
    }
    key->kind = kind;
    return RT_SUCCESS;
}

// ZVCC_LOAD_OPERATOR of `size` bytes at host address `src` into the
// operator's memory: 0 and the driver's process id, or the ioctl's errno.
int LoadRequest(const operator_info* op, const operator_place& place, uint64_t src, uint32_t size, uint32_t* pid)
{
    // Zeroing first leaves every field not set below, and any padding, as zero in the request the
    // driver reads.
    zvcc_load_operator_s r;
    std::memset(&r, 0, sizeof r);
    r.kind = op->kind;
    r.op_addr = place.op_addr;
    r.size = size;
    r.src = src;
    r.dst = place.dst;
    rt_operator_id_words(op->id, r.id);
    // errno is read only after a nonzero result; when it is 0 the failure still reports EIO, so
    // callers can treat any nonzero return as failure and hand it to strerror.
    if (rt_driver::Request(op->device->base->fd, ZVCC_LOAD_OPERATOR, &r) != 0) {
        return errno != 0 ? errno : EIO;
    }
    *pid = r.pid;
    return 0;
}

// Registers an operator of f's kind with size bytes on the device and reports its operator
// address: the record is inserted first, register_bin then reserves its memory, and only then is
// addr set from the record's place.
uint32_t CreateOperator(const Flavour& f, uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr)
{
    LOG_AT(f.create, RT_LOG_INFO, "[device:%u]  %s:%s  size: %d .", dev_id, f.label, Text(name),
           static_cast<int>(size));
    // addr is checked before the device, so a null pointer is refused even when dev_id is bad.
    RT_REQUIRE(f.create, addr, "addr");
    device_info* d = nullptr;
    if (FindDevice(f.create, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    *addr = 0;
    operator_key key;
    if (ParseName(f.create, name, f.kind, &key) != RT_SUCCESS) return kBadName;
    auto* op = static_cast<operator_info*>(d->ops.insert_operator(d, &key));
    if (op == nullptr) {
        LOG_AT(f.create, RT_LOG_ERROR, "[device:%u] %s, can not create operator_info. ", dev_id, f.create);
        return kCreateFailed;
    }
    uint32_t status = 0;
    // A failed registration removes the record just inserted, so no record without memory stays in
    // the device's list.
    if (op->ops.register_bin(op, size, &status) != RT_SUCCESS) {
        d->ops.remove_operator(d, &key);
        LOG_AT(f.create, RT_LOG_ERROR, "[device:%u] %s, can not register_operator_bin.  ", dev_id, f.create);
        return kCreateFailed;
    }
    *addr = rt_operator_place(op).op_addr;
    // Status 3 is only logged; the operator is still created and RT_SUCCESS returned.
    if (status == 3) {
        LOG_AT(f.create, RT_LOG_WARN, "[device:%u] reseted before register operator bin.", dev_id);
    }
    return RT_SUCCESS;
}

// Copies size bytes from host address src into the memory of an operator already made by
// CreateOperator of the same kind, whose registered size bounds the copy.
uint32_t LoadOperator(const Flavour& f, uint32_t dev_id, const char* name, uint64_t src, uint32_t size)
{
    LOG_AT(f.load, RT_LOG_INFO, "[device:%u]  %s:%s  size: %d .", dev_id, f.label, Text(name), static_cast<int>(size));
    device_info* d = nullptr;
    if (FindDevice(f.load, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    operator_key key;
    if (ParseName(f.load, name, f.kind, &key) != RT_SUCCESS) return kBadName;
    operator_info* op = nullptr;
    if (FindOperator(f.load, d, &key, &op) != RT_SUCCESS) return kCreateFailed;
    // place gives both the size registered for the operator and the device address the bytes go
    // to.
    const operator_place place = rt_operator_place(op);
    const auto dst = static_cast<unsigned long long>(place.dst);
    // The bytes go to the operator's own memory and no further.
    if (size > place.image_size) {
        // Reached for a size of 0x1001 when 0x1000 was registered; exactly 0x1000 passes.
        LOG_AT(f.load, RT_LOG_ERROR, "operator id: %s, size 0x%x is larger than the registered 0x%x.", op->id, size,
               place.image_size);
        return kLoadFailed;
    }
    uint32_t pid = 0;
    const int err = LoadRequest(op, place, src, size, &pid);
    if (err != 0) {
        // f.load_failed expects its arguments in exactly this order.
        LOG_AT(f.load, RT_LOG_ERROR, f.load_failed, op->id, size, static_cast<unsigned long long>(src), dst,
               std::strerror(err));
        return kLoadFailed;
    }
    LOG_AT(f.load, RT_LOG_INFO, f.loaded, pid, op->id, place.op_addr, size, static_cast<unsigned long long>(src), dst);
    return RT_SUCCESS;
}

// Removes the record of a parsed name; remove_operator's result is not looked at, so RT_SUCCESS
// follows once the device and the name are valid.
uint32_t DestroyOperator(const char* call, const char* label, uint32_t kind, uint32_t dev_id, const char* name)
{
    LOG_AT(call, RT_LOG_INFO, "[device:%u]  %s: %s.", dev_id, label, Text(name));
    device_info* d = nullptr;
    if (FindDevice(call, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    operator_key key;
    if (ParseName(call, name, kind, &key) != RT_SUCCESS) return kBadName;
    d->ops.remove_operator(d, &key);
    return RT_SUCCESS;
}

// The most memory an operator of `kind` can have on the device: bank 0 of
// its operator zone (2 for VDSP, 4 for ODSP operators). Kinds without a zone
// are refused at registration; their images are bounded by 32 bits only.
uint64_t OperatorRoom(const device_info* d, uint32_t kind)
{
    const dev_base* b = d->base;
    // Any kind other than VDSP and ODSP takes UINT32_MAX as its zone index.
    const uint32_t zone = kind == RT_OPERATOR_VDSP ? 2 : kind == RT_OPERATOR_ODSP ? 4 : UINT32_MAX;
    // Testing zone_num and bank_num before indexing keeps zones and banks from being read past
    // their counts; a missing zone or bank yields UINT32_MAX, the largest size register_bin's
    // 32-bit argument can take.
    if (zone >= b->soc.zone_num || b->zones[zone].bank_num == 0) {
        return UINT32_MAX;
    }
    return b->zones[zone].banks[0].size;
}

// Stores an image's function records once per operator record; later
// images of the same id keep the first table. false when memory ran out.
bool StoreFunctions(operator_info* op, const uint8_t* records, uint32_t count)
{
    // Fast path without the mutex: this acquire load pairs with the release store below, so a
    // reader that sees 1 also sees every insert into the map.
    if (op->functions_loaded.load(std::memory_order_acquire) != 0) return true;
    rt_mutex_lock(op->mutex);
    bool ok = true;
    // Checked again under the lock because another thread may have stored the table between the
    // first load and rt_mutex_lock; relaxed is enough since the mutex orders it.
    if (op->functions_loaded.load(std::memory_order_relaxed) == 0) {
        hashmap* map = op->kind == RT_OPERATOR_VDSP ? op->vdsp_functions : op->odsp_functions;
        const uint32_t size = op->kind == RT_OPERATOR_VDSP ? OP_VDSP_FUNCTION_SIZE : OP_ODSP_FUNCTION_SIZE;
        for (uint32_t i = 0; i < count && ok; ++i) {
            // Records are fixed-size slices of the parsed buffer, sized for the operator's kind; i
            // is widened to size_t before the multiply.
            hashmap_insert(map, records + size_t{i} * size);
            // The loop stops at the first insert that runs out of memory.
            ok = !hashmap_oom(map);
        }
        if (ok) {
            op->functions_loaded.store(1, std::memory_order_release);
        } else {
            // On failure the partial table is cleared and the flag stays 0, so a later image of
            // the same id can try again.
            hashmap_clear(map, true);
        }
    }
    rt_mutex_unlock(op->mutex);
    return ok;
}

// Relocates, loads and reads the functions of an image for a registered
// operator record; 0 or the step's status (logged).
uint32_t LoadProgram(device_info* d, operator_info* op, uint8_t* copy, uint64_t size, uint8_t* host, uint32_t bin)
{
    const char* fn = "zvccrt_program_create";
    const operator_place place = rt_operator_place(op);
    // Relocation patches copy for load address op_addr and lays the image out in host, bin bytes
    // long, which ProgramCreate has already cleared.
    if (dsp_ops_relocation(copy, size, place.op_addr, host, bin) != OP_IMAGE_OK) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] zvccrt_program_create, can not load operator.", d->dev_id);
        return kLoadFailed;
    }
    uint32_t pid = 0;
    // The host bytes are sent with bin as their size, the same size register_bin reserved.
    const int err = LoadRequest(op, place, reinterpret_cast<uint64_t>(host), bin, &pid);
    if (err != 0) {
        LOG_AT(fn, RT_LOG_ERROR,
               "ioctl ZVCC_LOAD_OPERATOR dsp operator id: %s, size: 0x%x, src_addr: 0x%llxdst_addr: 0x%llx :%s", op->id,
               bin, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)),
               static_cast<unsigned long long>(place.dst), std::strerror(err));
        return kLoadFailed;
    }
    // Only VDSP and ODSP images have their function table read; other kinds finish after the load.
    if (op->kind == RT_OPERATOR_VDSP || op->kind == RT_OPERATOR_ODSP) {
        static_assert(OP_ODSP_FUNCTION_SIZE >= OP_VDSP_FUNCTION_SIZE, "room for either kind");
        // Sized for kMaxFunctions records of the larger kind, the same bound passed to
        // parse_dsp_ops, so either kind fits.
        uint8_t records[kMaxFunctions * OP_ODSP_FUNCTION_SIZE];
        uint32_t count = 0;
        // A parse failure returns here without a log of its own.
        if (parse_dsp_ops(copy, size, op->kind, kMaxFunctions, records, &count) != OP_IMAGE_OK) {
            return kLoadFailed;
        }
        if (!StoreFunctions(op, records, count)) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] zvccrt_program_create, can not store the functions.", d->dev_id);
            // Returned as is so ProgramCreate can tell a memory shortage from a load failure.
            return RT_ERR_NO_MEMORY;
        }
    }
    LOG_AT(fn, RT_LOG_INFO, "ZVCC_LOAD_OPERATOR DSP, pid: %u, operator id: %s, operator_addr:0x%x", pid, op->id,
           place.op_addr);
    return RT_SUCCESS;
}

// Makes a record for identifier and kind, lays out and relocates the image for it, loads it into
// the device, stores its function table and fills version, in that order; after the copy is made
// each failure frees the buffers it has, and a failure in LoadProgram also removes the record.
uint32_t ProgramCreate(uint32_t dev_id, const void* image, uint64_t size, const char* identifier, uint32_t kind,
                       zvccrt_op_version* version)
{
    const char* fn = "zvccrt_program_create";
    LOG_AT(fn, RT_LOG_INFO, "zvccrt_program_create, [device:%u]  identifier_name:%s, size:%llu.", dev_id,
           Text(identifier), static_cast<unsigned long long>(size));
    RT_REQUIRE(fn, image, "image");
    RT_REQUIRE(fn, identifier, "identifier");
    RT_REQUIRE(fn, version, "version");
    // Zero is refused here rather than left to the ELF parser.
    if (size == 0) {
        RT_PARAM_ZERO(fn, "size");
        return RT_ERR_ARGUMENT;
    }
    // An operator image is an ELF32 file, whose offsets and sizes stay below
    // 4 GiB: a larger size is refused before a byte of the image is read.
    if (size > UINT32_MAX) {
        // Example: 0x100000000 is refused here, while 0xFFFFFFFF passes on to get_elf_bin_size.
        LOG_AT(fn, RT_LOG_ERROR, "The param 'size' 0x%llx is larger than an operator image can be",
               static_cast<unsigned long long>(size));
        return RT_ERR_ARGUMENT;
    }
    device_info* d = nullptr;
    if (FindDevice(fn, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    operator_key key;
    // The zeroed key gives id a terminator and zero bytes after it, since strncpy copies at most
    // sizeof id - 1 bytes; longer identifiers are cut to that length.
    std::memset(&key, 0, sizeof key);
    key.kind = kind;
    std::strncpy(key.id, identifier, sizeof key.id - 1);
    // Unlike CreateOperator, the key is built from the raw identifier without
    // rt_operator_key_parse, and its kind comes straight from the caller.
    auto* op = static_cast<operator_info*>(d->ops.insert_operator(d, &key));
    if (op == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] zvccrt_program_create, can not create operator_info. ", dev_id);
        return kCreateFailed;
    }
    // The image is patched in a private copy; the memory it is laid out in
    // starts cleared, so nothing but the image reaches the card.
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (copy == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] zvccrt_program_create, can not copy the image of %llu bytes.", dev_id,
               static_cast<unsigned long long>(size));
        return RT_ERR_NO_MEMORY;
    }
    // Relocation writes into copy, so the caller's const image is never changed.
    std::memcpy(copy, image, static_cast<size_t>(size));
    // bin is the operator memory the image needs; a negative value means get_elf_bin_size could
    // not read the image.
    const int64_t bin = get_elf_bin_size(copy, size);
    // The room check runs before host memory is allocated or anything is registered on the device.
    if (bin < 0 || static_cast<uint64_t>(bin) > OperatorRoom(d, kind)) {
        // A malformed image gets only the generic log; one that is too large also gets its size
        // logged.
        if (bin >= 0) {
            LOG_AT(fn, RT_LOG_ERROR,
                   "[device:%u] operator id: %s, the image needs 0x%llx bytes, more than the device's operator memory.",
                   dev_id, key.id, static_cast<unsigned long long>(bin));
        }
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] zvccrt_program_create, can not load operator.", dev_id);
        std::free(copy);
        return kLoadFailed;
    }
    // calloc keeps bytes the image does not fill at zero; an image needing zero bytes still gets a
    // one-byte block, so the pointer is not null.
    auto* host = static_cast<uint8_t*>(std::calloc(1, bin != 0 ? static_cast<size_t>(bin) : 1));
    if (host == nullptr) {
        std::free(copy);
        return RT_ERR_NO_MEMORY;
    }
    uint32_t status = 0;
    // bin fits 32 bits here because it was just compared with OperatorRoom.
    if (op->ops.register_bin(op, static_cast<uint32_t>(bin), &status) != RT_SUCCESS) {
        std::free(copy);
        std::free(host);
        return kCreateFailed;
    }
    if (status == 3) {
        LOG_AT(fn, RT_LOG_WARN, "[device:%u] reseted before register operator bin.", dev_id);
    }
    const uint32_t rc = LoadProgram(d, op, copy, size, host, static_cast<uint32_t>(bin));
    if (rc != RT_SUCCESS) {
        std::free(copy);
        std::free(host);
        d->ops.remove_operator(d, &key);
        // Every LoadProgram failure other than RT_ERR_NO_MEMORY is reported as kLoadFailed.
        return rc == RT_ERR_NO_MEMORY ? rc : kLoadFailed;
    }
    // The version is read from the relocated copy after the load; a failure only warns and the
    // program stays created.
    if (get_dsp_ops_version(copy, size, version) != OP_IMAGE_OK) {
        LOG_AT(fn, RT_LOG_WARN, "[device:%u] zvccrt_program_create, can not get dsp version info.", dev_id);
    }
    // Both buffers are freed only after the ioctl has taken the host bytes.
    std::free(copy);
    std::free(host);
    return RT_SUCCESS;
}

// The function map of an operator's kind, or NULL for another kind.
hashmap* Functions(const operator_info* op)
{
    return op->kind == RT_OPERATOR_VDSP   ? op->vdsp_functions
           : op->kind == RT_OPERATOR_ODSP ? op->odsp_functions
                                          : nullptr;
}

// Looks up one function by name in a record's table and writes its 32-bit value; name is parsed as
// a VDSP key, whose name part selects the function.
uint32_t GetFunction(uint32_t dev_id, const char* name, uint32_t* value)
{
    const char* fn = "zvccrt_program_get_function";
    LOG_AT(fn, RT_LOG_INFO, "[device:%u]  zvccrt_program_get_function: %s.", dev_id, Text(name));
    RT_REQUIRE(fn, value, "value");
    *value = 0;
    device_info* d = nullptr;
    if (FindDevice(fn, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    operator_key key;
    if (ParseName(fn, name, RT_OPERATOR_VDSP, &key) != RT_SUCCESS) return kBadName;
    // A name with no function part is refused before the record lookup.
    if (key.name[0] == '\0') {
        LOG_AT(fn, RT_LOG_ERROR, "op_name is null. ");
        return kBadName;
    }
    operator_info* op = nullptr;
    if (FindOperator(fn, d, &key, &op) != RT_SUCCESS) return kCreateFailed;
    hashmap* map = Functions(op);
    if (map == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, zvccrt_program_get_function error : %s", dev_id, "dsp type error.");
        return RT_ERR_ARGUMENT;
    }
    // A name longer than a record's name field matches no record.
    const size_t length = std::strlen(key.name);
    const void* found = nullptr;
    // A table not yet stored reads as not found.
    if (op->functions_loaded.load(std::memory_order_acquire) != 0) {
        if (op->kind == RT_OPERATOR_VDSP && length <= sizeof(zvccrt_vdsp_function::name)) {
            zvccrt_vdsp_function probe;
            // Zeroing makes the probe's bytes past the name zero for whatever hashmap_find
            // compares; a name exactly as long as the field is copied with no terminator.
            std::memset(&probe, 0, sizeof probe);
            std::memcpy(probe.name, key.name, length);
            found = hashmap_find(map, &probe);
        } else if (op->kind == RT_OPERATOR_ODSP && length <= sizeof(zvccrt_odsp_function::name)) {
            zvccrt_odsp_function probe;
            std::memset(&probe, 0, sizeof probe);
            std::memcpy(probe.name, key.name, length);
            found = hashmap_find(map, &probe);
        }
    }
    if (found == nullptr) {
        LOG_AT(fn, RT_LOG_INFO, "device:%u, zvccrt_program_get_function error : func_name: %s, %s", dev_id, key.name,
               "can not be find the operator in op list.");
        return RT_ERR_ARGUMENT;
    }
    std::memcpy(value, found, sizeof *value);  // the value leads both record kinds
    return RT_SUCCESS;
}

// Copies the whole table of an identifier's record into a new malloc block handed to the caller in
// list, who releases it with zvccrt_program_free_function_list.
uint32_t GetFunctionList(uint32_t dev_id, const char* identifier, zvccrt_function_list* list)
{
    const char* fn = "zvccrt_program_get_function_list";
    LOG_AT(fn, RT_LOG_INFO, "[device:%u]  zvccrt_program_get_function_list, identifier_name: %s.", dev_id,
           Text(identifier));
    RT_REQUIRE(fn, identifier, "identifier");
    RT_REQUIRE(fn, list, "list");
    device_info* d = nullptr;
    if (FindDevice(fn, dev_id, &d) != RT_SUCCESS) return RT_ERR_DEVICE;
    operator_key key;
    std::memset(&key, 0, sizeof key);
    // The key is the zeroed identifier cut to sizeof id - 1 bytes, as in ProgramCreate; its kind
    // stays 0 from the memset.
    std::strncpy(key.id, identifier, sizeof key.id - 1);
    operator_info* op = nullptr;
    if (FindOperator(fn, d, &key, &op) != RT_SUCCESS) return kCreateFailed;
    hashmap* map = Functions(op);
    if (map == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, zvccrt_program_get_function_list error : %s", dev_id, "dsp type error.");
        return RT_ERR_ARGUMENT;
    }
    // A record whose table was never stored lists zero entries instead of reading a map that may
    // still be filling.
    const uint32_t count = op->functions_loaded.load(std::memory_order_acquire) != 0 ? hashmap_count(map) : 0;
    const size_t record = op->kind == RT_OPERATOR_VDSP ? OP_VDSP_FUNCTION_SIZE : OP_ODSP_FUNCTION_SIZE;
    // At least one byte is requested, so even an empty list returns a non-null records block to
    // free.
    auto* out = static_cast<uint8_t*>(std::malloc(count != 0 ? count * record : 1));
    if (out == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, zvccrt_program_get_function_list error : %s", dev_id,
               rt_error_string(RT_ERR_NO_MEMORY));
        return RT_ERR_NO_MEMORY;
    }
    uint32_t cursor = 0, n = 0;
    void* item = nullptr;
    // The n < count bound keeps the copy inside out even if iteration yields more items than
    // hashmap_count reported.
    while (n < count && hashmap_iterate(map, &cursor, &item)) {
        std::memcpy(out + n * record, item, record);
        ++n;
    }
    // count is the number actually copied, which is below hashmap_count's figure if iteration ends
    // first.
    list->count = n;
    list->records = out;
    return RT_SUCCESS;
}

}  // namespace

ZVCCRT_EXPORT uint32_t zvccrt_create_operator(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr)
{
    // Every export runs its work through rt_api under its own name; the lambda captures the
    // arguments by reference and its status is returned.
    return rt_api(__func__, [&] { return CreateOperator(kVdsp, dev_id, name, size, addr); });
}

ZVCCRT_EXPORT uint32_t zvccrt_create_odsp_operator(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr)
{
    return rt_api(__func__, [&] { return CreateOperator(kOdsp, dev_id, name, size, addr); });
}

ZVCCRT_EXPORT uint32_t zvccrt_load_operator(uint32_t dev_id, const char* name, uint64_t src, uint32_t size)
{
    return rt_api(__func__, [&] { return LoadOperator(kVdsp, dev_id, name, src, size); });
}

ZVCCRT_EXPORT uint32_t zvccrt_load_odsp_operator(uint32_t dev_id, const char* name, uint64_t src, uint32_t size)
{
    return rt_api(__func__, [&] { return LoadOperator(kOdsp, dev_id, name, src, size); });
}

ZVCCRT_EXPORT uint32_t zvccrt_destroy_operator(uint32_t dev_id, const char* name)
{
    // The destroy exports pass only the Flavour fields DestroyOperator uses.
    return rt_api(__func__, [&] { return DestroyOperator(kVdsp.destroy, kVdsp.label, kVdsp.kind, dev_id, name); });
}

ZVCCRT_EXPORT uint32_t zvccrt_destroy_odsp_operator(uint32_t dev_id, const char* name)
{
    return rt_api(__func__, [&] { return DestroyOperator(kOdsp.destroy, kOdsp.label, kOdsp.kind, dev_id, name); });
}

ZVCCRT_EXPORT uint32_t zvccrt_program_create(uint32_t dev_id, const void* image, uint64_t size, const char* identifier,
                                             uint32_t kind, zvccrt_op_version* version)
{
    return rt_api(__func__, [&] { return ProgramCreate(dev_id, image, size, identifier, kind, version); });
}

ZVCCRT_EXPORT uint32_t zvccrt_program_get_function(uint32_t dev_id, const char* name, uint32_t* value)
{
    return rt_api(__func__, [&] { return GetFunction(dev_id, name, value); });
}

ZVCCRT_EXPORT uint32_t zvccrt_program_get_function_list(uint32_t dev_id, const char* identifier,
                                                        zvccrt_function_list* list)
{
    return rt_api(__func__, [&] { return GetFunctionList(dev_id, identifier, list); });
}

ZVCCRT_EXPORT uint32_t zvccrt_program_free_function_list(zvccrt_function_list* list)
{
    return rt_api(__func__, [&]() -> uint32_t {
        RT_REQUIRE("zvccrt_program_free_function_list", list, "list");
        // records is set to null after freeing, so freeing the same list again passes null to
        // free.
        std::free(list->records);
        list->records = nullptr;
        return RT_SUCCESS;
    });
}

ZVCCRT_EXPORT uint32_t zvccrt_program_destroy(uint32_t dev_id, const char* name)
{
    return rt_api(__func__, [&] {
        // Programs are removed as VDSP-kind keys parsed from name, whatever kind ProgramCreate was
        // given.
        return DestroyOperator("zvccrt_program_destroy", "identifier_name", RT_OPERATOR_VDSP, dev_id, name);
    });
}
