// The timeline units of a die and the derivation of its time-sync record:
// what the data model stores at a timeline run's start and the collectors
// anchor their record times on.
#pragma once

#include "zvtools_uapi.h"

// Timeline units by firmware core index.
constexpr unsigned kTimelineVdspFirst = 24;
constexpr unsigned kTimelineCmcu = 28;
constexpr unsigned kTimelineDmaMsg = 29;
// The time reference of the synchronisation record.
constexpr unsigned kTimelineSmcu = 23;

// The derivation of a fresh time-sync record: a frequency of 0 becomes
// 1,000,000,000; each unit 24 to 28 gets the host time of the synchronisation
// plus its reference ticks past the SMCU's (32-bit difference) x 100 ns.
void DeriveTimelineTimes(core_time_sync_data_s& rec);
