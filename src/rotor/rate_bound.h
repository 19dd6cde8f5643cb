// The highest sample rate at which every speed change still registers,
// derived from the rotor's constants and the ranges its settings may take.
//
// A ramp moves a rotor's speed v (a double) by a small change c per sample:
//   linear:      c = fastSpeed / (rate * T), T the acceleration or braking time;
//   exponential: c = k * gap with k = 1 - exp(-poleRate / (rate * T)), about
//                poleRate / (rate * T), and a gap of at least snapGap (nearer
//                than that the ramp lands on its target);
//   blended:     a weighted mean of the two, so at least the smaller.
// Either is smallest at the longest time: the linear one at the least fast
// speed, the exponential one at poleRate * snapGap. The blend's sum and
// products round up to about two units in the last place (ulp) of v, so the
// change keeps moving the speed while
//   smallest / (rate * Tmax) > 2 ulp(vmax)   i.e.   rate < smallest / (2 Tmax ulp(vmax)),
// vmax the largest speed the rotor holds (its fast or slow maximum). Above
// about four times that rate the exponential step falls below half an ulp and
// the rotor stops changing speed: a stop-at-angle run from there never ends.
// The other small quantities register far beyond it: a phase step of at
// least the least slow speed / rate against a phase below 1 (ulp 2^-53), and
// a stop run's step against the distance left (a few tens of turns at most).
#pragma once

#include "arithmetic.h"
#include "constants.h"

namespace vortalix {

// The settings' extremes that decide the bound.
struct RotorRanges {
    double leastFastSpeed;   // Hz
    double greatestSpeed;    // Hz, slow or fast
    double longestRampTime;  // s, acceleration or braking
};

// ulp of a double x >= 1: 2^(e - 52) for 2^e <= x < 2^(e + 1).
constexpr double ulpAtLeastOne(double x) {
    double p = 1.0;
    while (p * 2.0 <= x) p *= 2.0;
    return p * 0x1p-52;
}

constexpr double highestSampleRate(const RotorRanges& r) {
    const double smallest = lesser(r.leastFastSpeed, poleRate * snapGap);
    return smallest / r.longestRampTime / (2.0 * ulpAtLeastOne(r.greatestSpeed));
}

}  // namespace vortalix
