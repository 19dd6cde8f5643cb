// The motor's constants, each written here once. The rotor's arithmetic
// uses them by name, and so does the highest sample rate derived from them
// (rate_bound.h): a change here changes that bound or fails the build.
//
// Units: speeds in Hz (turns per second), times in seconds, angles in turns.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vortalix {

enum class SpeedMode : std::int32_t { Stop = 0, Slow = 1, Fast = 2 };

// A blended ramp lands on its target once within this many Hz of it: the
// one-pole curve never arrives by itself.
inline constexpr double snapGap = 0.001;

// The one-pole coefficient for a ramp time T is 1 - exp(-poleRate / (rate * T)):
// it closes all but e^-5 (about 0.67 %) of the gap in T seconds.
inline constexpr double poleRate = 5.0;

// A stop-at-angle run ends on the sample where the distance left is below
// this many turns, or where the step would reach it.
inline constexpr double stopThreshold = 1e-7;

// Shortest acceleration or braking time; below it the ramps would be a jump.
inline constexpr float minRampTime = 0.01f;

// The angle outputs' scale: a whole turn is this much output, so an output
// unit is 360 / outputPerTurn degrees. Hosts see it in the bundle's ranges.
inline constexpr float outputPerTurn = 10.0f;

// Degrees to turns, in single precision as the port value arrives.
inline constexpr float turnsPerDegree = 0.0027777778f;

// Samples for a switch delay in seconds, rounded half away from zero;
// saturates instead of overflowing for absurd rates.
inline std::int64_t delaySamples(double seconds, double sampleRate) {
    const double samples = std::round(seconds * sampleRate);
    constexpr double limit = 9.2e18;
    return samples < limit ? static_cast<std::int64_t>(samples)
                           : std::numeric_limits<std::int64_t>::max();
}

}  // namespace vortalix
