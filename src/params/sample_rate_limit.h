// The highest sample rate the plugin accepts: above it the slowest speed
// change no longer registers in a rotor's speed (rotor/rate_bound.h), for
// the ranges the parameter table gives each rotor's settings.
#pragma once

#include "../rotor/rate_bound.h"
#include "parameter_table.h"

namespace vortalix {

constexpr RotorRanges rangesOf(const char* fast, const char* slow, const char* accel,
                               const char* brake) {
    return {parameterSpec(fast).minimum,
            greater(parameterSpec(fast).maximum, parameterSpec(slow).maximum),
            greater(parameterSpec(accel).maximum, parameterSpec(brake).maximum)};
}

inline constexpr double maxSampleRate =
    lesser(highestSampleRate(rangesOf("hornFast", "hornSlow", "hornAccel", "hornBrake")),
           highestSampleRate(rangesOf("drumFast", "drumSlow", "drumAccel", "drumBrake")));

// Horn: Tmax 6 s, vmax 16 Hz (ulp 2^-48): 1.17e11 Hz. Drum: Tmax 20 s,
// vmax 10 Hz (ulp 2^-49): 7.04e10 Hz, the bound. A change of a range or of
// a rotor constant shows here.
static_assert(maxSampleRate > 7.03e10 && maxSampleRate < 7.05e10);

}  // namespace vortalix
