// PCIe path (request 0xa119) sub-command handlers: shared types and the
// registration of sub-command rows. A handler file adds its rows with
//   const PcieSubRegistrar kReg(kMyRows);
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "handler_util.h"

namespace zvsim {

struct PcieCall {
    Call& call;
    SMI_IOCTL_TRANS_DATA_s& rec;  // the fetch record; addr and errcode go back to the caller
    const s_SIM_CMD_REQ* head;    // the 241 header, when one was sent
    const DeviceSpec& device;
    const DieSpec& die;
    DieState& state;
};

// Returns 0 or -errno.
using PcieHandler = int (*)(PcieCall& c);

struct PcieRow {
    uint32_t sub;
    const char* name;
    PcieHandler handler;
};

std::map<uint32_t, const PcieRow*>& PcieSubTable();

struct PcieSubRegistrar {
    template <size_t N>
    explicit PcieSubRegistrar(const PcieRow (&rows)[N])
    {
        for (const PcieRow& r : rows) PcieSubTable()[r.sub] = &r;
    }
};

// Copies data to the start of read_buf, never past its size.
inline void Deliver(PcieCall& c, const std::vector<uint8_t>& data)
{
    if (c.rec.read_buf.buf == 0) return;
    size_t n = std::min<size_t>(data.size(), c.rec.read_buf.buf_size);
    std::memcpy(Ptr(c.rec.read_buf.buf), data.data(), n);
}

// count little-endian u32 words (missing words are 0).
inline std::vector<uint8_t> WordBytes(const std::vector<uint64_t>& words, size_t count)
{
    std::vector<uint8_t> out(count * 4, 0);
    for (size_t i = 0; i < count && i < words.size(); ++i) {
        for (size_t b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    return out;
}

// An array of unsigned numbers from a description object (empty when absent).
inline std::vector<uint64_t> JsonWords(const Json& obj, const char* key)
{
    std::vector<uint64_t> out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return out;
    for (const Json& v : *it) out.push_back(v.is_number_unsigned() ? v.get<uint64_t>() : 0);
    return out;
}

// Counter words that advance per read: with the die's `step_key` words, the
// n-th read (counted under `reads_key` of the die's stored values) adds
// step x n to each of `words` (32-bit wrap), at most `max_words` words.
inline std::vector<uint64_t> SteppedWords(PcieCall& c, std::vector<uint64_t> words, const char* step_key, int reads_key,
                                          size_t max_words)
{
    const std::vector<uint64_t> step = JsonWords(c.die.raw, step_key);
    if (step.empty()) return words;
    uint64_t reads = 0;
    {
        std::lock_guard<std::mutex> lock(c.state.mu);
        std::vector<uint64_t>& count = c.state.stored[reads_key];
        if (count.empty()) count.push_back(0);
        reads = ++count[0];
    }
    words.resize(std::max(words.size(), std::min(step.size(), max_words)), 0);
    for (size_t i = 0; i < words.size() && i < step.size(); ++i)
        words[i] = static_cast<uint32_t>(words[i] + step[i] * reads);
    return words;
}

}  // namespace zvsim
