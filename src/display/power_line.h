#pragma once
// The display's use of the power-line filter: how it is configured for a record and how a page
// read from the record passes through it.

#include "analysis/filters.h"

#include <cstdint>
#include <span>

namespace mirvale {

// Rebuilds the filter for a record: a single notch at the mains frequency (harmonic set 3,
// harmonic limit 1). Clears its history.
void configurePowerLineFilter(CFilterPowerLineInterference& filter, int sampleRate, int mainsHz);

// Whether the display filters the samples it shows: the option is on and the record is sampled
// faster than 100 per second (a notch at 50 or 60 Hz cannot be built at 100 sps).
bool powerLineFilterApplies(bool filterOn, int sampleRate);

// Replaces each sample of a freshly read page by the filter's output, in order. The filter keeps
// its state from the page read before, as the display reads pages one after another.
void filterPage(CFilterPowerLineInterference& filter, std::span<std::int32_t> rawPage);

}  // namespace mirvale
