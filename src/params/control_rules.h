// How a control value acts, as rules alone: it is clamped to its port's range,
// the selector's thresholds pick the motor speed, and a switch delay counts
// whole samples. The plugin applies its controls by these rules, and
// vortalix-render predicts with the same ones what the plugin will do; the
// header needs nothing but the rotor's constants.
#pragma once

#include "../rotor/constants.h"

namespace vortalix {

// A value beyond its port's range acts as the nearest end of it.
constexpr float clampToRange(float v, float minimum, float maximum) {
    return v < minimum ? minimum : (v > maximum ? maximum : v);
}

// The selector, already clamped to 0..2: strictly above 1.5 is Fast,
// strictly above 0.5 is Slow, the rest Stop.
inline constexpr float selectorFastAbove = 1.5f;
inline constexpr float selectorSlowAbove = 0.5f;

constexpr SpeedMode selectorMode(float x) {
    return x > selectorFastAbove   ? SpeedMode::Fast
           : x > selectorSlowAbove ? SpeedMode::Slow
                                   : SpeedMode::Stop;
}

// The switch delay, in samples of the rate the instance runs at, is
// delaySamples(seconds, rate) from the rotor's constants.

}  // namespace vortalix
