// Layout checks of the driver records: a record's size and the offsets of its
// fields, each held against the number the driver interface fixes, in one
// table per record.
//
//   ZV_RECORD(record, size, ZV_AT(field, offset), ...);  size and fields
//   ZV_FIELDS(record, ZV_AT(field, offset), ...);        fields only
//   ZV_PINS("what", {value, fixed}, ...);                any numbers
//
// A field may name a member of a member (`cap.video_cap`, `entry[0].size`).
// A failing check names the record; gcc's note on the comparison gives the
// index of the first entry out of place ("the comparison reduces to (3 == -1)").
#pragma once

#include <stddef.h>

#ifdef __cplusplus
namespace zv_uapi {

// One number of the interface: what the record or request has, what the
// interface fixes.
struct Pin {
    unsigned long long is;
    unsigned long long fixed;
};

// The index of the first entry whose number is not the fixed one, -1 when
// every entry holds.
template <size_t N>
constexpr int FirstLoose(const Pin (&pins)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (pins[i].is != pins[i].fixed) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zv_uapi

#define ZV_AT(field, offset) \
    zv_uapi::Pin { offsetof(zv_record, field), offset }

#define ZV_FIELDS(record, ...)                         \
    static_assert(                                     \
        [] {                                           \
            using zv_record = record;                  \
            const zv_uapi::Pin pins[] = {__VA_ARGS__}; \
            return zv_uapi::FirstLoose(pins);          \
        }() == -1,                                     \
        #record ": a field out of place")

#define ZV_RECORD(record, size, ...)                           \
    static_assert(sizeof(record) == (size), #record ": size"); \
    ZV_FIELDS(record, __VA_ARGS__)

#define ZV_PINS(what, ...)                             \
    static_assert(                                     \
        [] {                                           \
            const zv_uapi::Pin pins[] = {__VA_ARGS__}; \
            return zv_uapi::FirstLoose(pins);          \
        }() == -1,                                     \
        what)
#endif
