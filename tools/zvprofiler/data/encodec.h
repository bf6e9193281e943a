// Builders of the profile JSON records: the "profilerEvents" document, the
// header records ("__descdata") and the sample records (bandwidth, video,
// interrupt). Each sets its keys in order on a JSON object and returns 1
// (0 for a null sample).
#pragma once

#include "firmware_data.h"
#include "zvtools_json.h"

int EncodeProfilerEvents(zvtools::CZvtoolsJson& doc, zvtools::CZvtoolsJson& records);
int EncodeCreateProcessHeader(zvtools::CZvtoolsJson& json, int pid, const char* name);
int EncodeCreateDieHeader(zvtools::CZvtoolsJson& json, int dieId);
int EncodeCreateCoreHeader(zvtools::CZvtoolsJson& json, const T_CORE_INFO& core);
int EncodeCreateHWHeader(zvtools::CZvtoolsJson& json, const T_SIGNAL_INFO& signal, int dieId);
int EncodeCreateSingleHeader(zvtools::CZvtoolsJson& json, const T_SIGNAL_INFO& signal);
int EncodeCreateModelTypeHeader(zvtools::CZvtoolsJson& json, const T_MODEL_INFO& model);
int EncodeBaseNodeBandWidth(zvtools::CZvtoolsJson& json, const T_BDINFO* info);
int EncodeBaseNodeVideo(zvtools::CZvtoolsJson& json, const T_VIDEO_INFO* info);
int EncodeBaseNodeInterrupt(zvtools::CZvtoolsJson& json, const T_INTERRUPT_INFO* info);
