// The highest sample rate the plugin accepts, found through the module, and
// what the rotor model does on either side of it: at the highest accepted rate
// the smallest speed change of every ramp still registers; well above it a
// ramp stalls and a stop-at-angle run would never end.
#include <gtest/gtest.h>

#include <cmath>

#include "loaded_plugin.h"
#include "params/setters.h"
#include "rotor/rotor.h"

using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

bool accepted(double rate) {
    const LV2_Descriptor* d = testhost::descriptor();
    LV2_Handle h = d->instantiate(d, rate, testhost::bundleDir().c_str(), nullptr);
    if (h == nullptr) return false;
    d->cleanup(h);
    return true;
}

// The module's highest accepted rate, to the nearest float: bisection over
// float bit patterns between a rate surely accepted and one surely refused.
double highestAcceptedRate() {
    static const double r = [] {
        float lo = 1e6f;
        float hi = 1e30f;
        if (!accepted(lo) || accepted(hi)) return 0.0;
        for (;;) {
            const float mid = std::sqrt(lo) * std::sqrt(hi);
            if (mid <= lo || mid >= hi) break;
            (accepted(mid) ? lo : hi) = mid;
        }
        while (std::nextafter(lo, hi) < hi) {
            const float next = std::nextafter(lo, hi);
            if (!accepted(next)) break;
            lo = next;
        }
        return static_cast<double>(lo);
    }();
    return r;
}

// The slowest ramp a rotor can be set to, one sample from its end: true when
// that sample changes its speed.
struct SlowestRamp {
    const char* name;
    bool horn;
    float fast, slow, time, curve;
    double from;  // Hz, the speed before the sample
    SpeedMode toward;
};
const SlowestRamp slowestRamps[] = {
    // Exponential approach just outside the 0.001 Hz where it lands on its
    // target: the smallest change of all.
    {"horn exponential up", true, 16.0f, 0.8f, 6.0f, 1.0f, 16.0 - 0.0011, SpeedMode::Fast},
    {"drum exponential up", false, 10.0f, 0.67f, 20.0f, 1.0f, 10.0 - 0.0011, SpeedMode::Fast},
    {"drum exponential down", false, 10.0f, 2.0f, 20.0f, 1.0f, 2.0 + 0.0011, SpeedMode::Slow},
    // Linear: the smallest step (fast 1 Hz over 20 s) from the top slow speed.
    {"drum linear down", false, 1.0f, 2.0f, 20.0f, 0.0f, 2.0, SpeedMode::Fast},
    {"horn linear up", true, 3.0f, 2.0f, 6.0f, 0.0f, 2.0, SpeedMode::Fast},
};

bool speedMoves(const SlowestRamp& c, double rate) {
    Rotor r(rate, c.horn ? vortalix::hornDefaults : vortalix::drumDefaults);
    r.setFastSpeed(c.fast);
    r.setSlowSpeed(c.slow);
    r.setAccelTime(c.time);
    r.setBrakeTime(c.time);
    r.setRampCurve(c.curve);
    r.setMode(c.toward);
    r.resetToTarget();
    r.currentSpeed = c.from;
    r.step();
    return r.currentSpeed != c.from;
}

TEST(SampleRate, HighestAcceptedRateIsWhereTheSlowestRampStillMoves) {
    const double limit = highestAcceptedRate();
    ASSERT_GT(limit, 0.0) << "no limit between 1e6 and 1e30 Hz";
    // The rates hosts use, and far beyond, are accepted.
    EXPECT_GT(limit, 1e10);
    for (const SlowestRamp& c : slowestRamps) EXPECT_TRUE(speedMoves(c, limit)) << c.name;
    // Not much above it the drum's exponential approach to its top speed
    // stalls for good: the limit is not an arbitrary round number.
    const double stalls = limit * 8.0;
    EXPECT_FALSE(accepted(stalls));
    EXPECT_FALSE(speedMoves(slowestRamps[1], stalls));
}

// A stop-at-angle run steps its distance down by speed / rate per sample; the
// longest run (drum at 2 Hz, fast 1 Hz, braking 20 s: over 40 turns) still
// counts down at the highest accepted rate, and at a refused absurd rate it
// would stand still for ever.
TEST(SampleRate, LongestStopRunCountsDownOnlyAtAcceptedRates) {
    const double limit = highestAcceptedRate();
    ASSERT_GT(limit, 0.0);
    ASSERT_FALSE(accepted(1e16));
    for (const double rate : {limit, 1e16}) {
        Rotor d(rate, vortalix::drumDefaults);
        d.setFastSpeed(1.0f);
        d.setSlowSpeed(2.0f);
        d.setBrakeTime(20.0f);
        d.setStopMode(1.0f);
        d.setStopAngle(180.0f);
        d.resetToTarget();
        d.currentSpeed = 2.0;
        d.setMode(SpeedMode::Stop);
        d.step();
        ASSERT_TRUE(d.stopping);
        ASSERT_GT(d.stopDistance, 32.0);
        const double before = d.stopDistance;
        d.step();
        EXPECT_EQ(d.stopDistance < before, rate == limit) << rate;
    }
}

}  // namespace
