// Datasets: an ordered collection of either data buffers or tensors (fixed
// by the mode at creation) with one opaque value of the caller. The dataset
// keeps the handles exactly as given, duplicates included, and owns none of
// the objects behind them.
#ifndef ZVCM_DATASET_H
#define ZVCM_DATASET_H

#include <cstdint>
#include <vector>

#include "zvcm_data.h"

namespace tarnwick {
namespace zvcm {

class Dataset {
public:
    explicit Dataset(uint32_t mode, uint64_t userCtx = 0) : mode_(mode), userCtx_(userCtx) {}

    // False, with nothing stored, when the dataset holds the other kind.
    bool addBuffer(zvcmDataBuffer buffer);
    bool addTensor(zvcmTensor tensor);

    // 0 when the dataset holds the other kind.
    uint64_t bufferCount() const;
    uint64_t tensorCount() const;

    // Null for the other kind and for an index outside 0 .. count - 1.
    zvcmDataBuffer buffer(int32_t index) const;
    zvcmTensor tensor(int32_t index) const;

    uint32_t mode() const { return mode_; }
    uint64_t userCtx() const { return userCtx_; }
    bool setUserCtx(uint64_t value)
    {
        userCtx_ = value;
        return true;
    }

    // Empties the list of the dataset's kind and resets the user value to 0;
    // the members themselves are not touched.
    void clear();

private:
    bool holdsBuffers() const { return mode_ == zvcmDM_BUFFER; }
    bool holdsTensors() const { return mode_ == zvcmDM_TENSOR; }

    const uint32_t mode_;
    std::vector<zvcmDataBuffer> buffers_;
    std::vector<zvcmTensor> tensors_;
    uint64_t userCtx_;
};

}  // namespace zvcm
}  // namespace tarnwick

#endif
