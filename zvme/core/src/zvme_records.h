// Conversions between the public records (zvme.h) and the codec libraries'
// records (zmpp_types.h). Towards a library the record starts zeroed and
// only the listed fields are copied; back towards the caller only the listed
// fields are written.
#ifndef ZVME_RECORDS_H
#define ZVME_RECORDS_H

#include "zmpp_types.h"
#include "zvme.h"

namespace tarnwick {
namespace zvme {

// Values the library parameter records always carry.
constexpr uint32_t kDecMaxWidth = 4096;
constexpr uint32_t kDecMaxHeight = 4096;
constexpr uint32_t kDecStreamBufferSize = 0x1000000;
// End-of-stream marker of a frame that asks the encoder to flush.
constexpr uint32_t kFlushMarker = 2;

void toLibrary(const zvmeStream& from, zmppStream* to);
void fromLibrary(const zmppStream& from, zvmeStream* to);
void toLibrary(const zvmeFrame& from, zmppFrame* to);
void fromLibrary(const zmppFrame& from, zvmeFrame* to);
void toLibrary(const zvmeEncFrameParam& from, zmppEncFrameParam* to);
// Parameter records carry the device descriptor first; forced profiling
// writes enProfiling as 1.
void toLibrary(const zvmeDecChannelParam& from, int device, bool forceProfiling, zmppDecChannelParam* to);
void toLibrary(const zvmeEncChannelParam& from, int device, bool forceProfiling, zmppEncChannelParam* to);

}  // namespace zvme
}  // namespace tarnwick

#endif
