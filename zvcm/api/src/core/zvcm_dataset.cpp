// Datasets of data buffers or tensors.
#include "zvcm_dataset.h"

#include <cstddef>

namespace tarnwick {
namespace zvcm {
namespace {

// Bounds-checked lookup: a negative index or one at or past the end gives null. Example: for a
// size of 3, the indices 3 and -1 both give null. The sign is checked first, so the widened
// compare against size() is exact.
template <typename Handle>
Handle at(const std::vector<Handle>& list, int32_t index)
{
    if (index < 0 || static_cast<uint64_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

}  // namespace

bool Dataset::addBuffer(zvcmDataBuffer buffer)
{
    // In a dataset of the other kind, nothing is stored and the answer is false.
    if (!holdsBuffers()) return false;
    buffers_.push_back(buffer);
    return true;
}

bool Dataset::addTensor(zvcmTensor tensor)
{
    if (!holdsTensors()) return false;
    tensors_.push_back(tensor);
    return true;
}

uint64_t Dataset::bufferCount() const { return holdsBuffers() ? buffers_.size() : 0; }

uint64_t Dataset::tensorCount() const { return holdsTensors() ? tensors_.size() : 0; }

zvcmDataBuffer Dataset::buffer(int32_t index) const { return holdsBuffers() ? at(buffers_, index) : nullptr; }

zvcmTensor Dataset::tensor(int32_t index) const { return holdsTensors() ? at(tensors_, index) : nullptr; }

void Dataset::clear()
{
    // A mode other than zvcmDM_TENSOR clears buffers_; in either of the two modes this is the only
    // list that can hold anything.
    if (holdsTensors())
        tensors_.clear();
    else
        buffers_.clear();
    // The user value is reset along with the list, even when the list was already empty.
    userCtx_ = 0;
}

}  // namespace zvcm
}  // namespace tarnwick
