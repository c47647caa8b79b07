/*
 * Thin wrappers that set up CFilterPowerLineInterference for a record and pass pages through it in
 * place.
 */
#include "display/power_line.h"

namespace mirvale {

void configurePowerLineFilter(CFilterPowerLineInterference& filter, int sampleRate, int mainsHz)
{
    filter.sampleRate = sampleRate;
    filter.mainsFrequency = mainsHz;
    filter.harmonicSet = 3;
    filter.harmonicLimit = 1;
    // Design runs after every field is set, so the rebuilt filter uses the new rate and mains
    // frequency.
    filter.Design();
}

bool powerLineFilterApplies(bool filterOn, int sampleRate)
{
    return filterOn && sampleRate > 100;
}

void filterPage(CFilterPowerLineInterference& filter, std::span<std::int32_t> rawPage)
{
    filter.FilterBlock(rawPage);
}

}  // namespace mirvale
