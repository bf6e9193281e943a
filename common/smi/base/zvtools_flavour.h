// Which carrier of the common library this build is for. The library is built
// once per deliverable; the deliverable picks its flavour at compile time.
#pragma once

#define ZVTOOLS_FLAVOUR_SMI 0
#define ZVTOOLS_FLAVOUR_PROFILER 1
#define ZVTOOLS_FLAVOUR_ZVML 2

#ifndef ZVTOOLS_FLAVOUR
#define ZVTOOLS_FLAVOUR ZVTOOLS_FLAVOUR_SMI
#endif

namespace zvtools {
enum class Flavour { Smi = ZVTOOLS_FLAVOUR_SMI, Profiler = ZVTOOLS_FLAVOUR_PROFILER, Zvml = ZVTOOLS_FLAVOUR_ZVML };
constexpr Flavour kFlavour = static_cast<Flavour>(ZVTOOLS_FLAVOUR);
constexpr bool kIsSmi = kFlavour == Flavour::Smi;
constexpr bool kIsProfiler = kFlavour == Flavour::Profiler;
constexpr bool kIsZvml = kFlavour == Flavour::Zvml;
}  // namespace zvtools
