// The parameter table and its change detection, on a RotaryPlugin driven
// directly so that each setter call can be seen in the rotor it reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/plugin.h"

using vortalix::parameterCount;
using vortalix::parameterTable;
using vortalix::RotaryPlugin;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// A plugin with every control connected to a value of the fixture's, at its default.
struct Connected {
    RotaryPlugin plugin{48000.0};
    float values[parameterCount];
    float out[2][64];
    Connected() {
        for (std::size_t r = 0; r < parameterCount; ++r) {
            values[r] = parameterTable[r].defaultValue;
            plugin.connectPort(parameterTable[r].port, &values[r]);
        }
        plugin.connectPort(0, out[0]);
        plugin.connectPort(1, out[1]);
        plugin.activate();
    }
    float& operator[](const char* symbol) {
        for (std::size_t r = 0; r < parameterCount; ++r)
            if (std::strcmp(parameterTable[r].symbol, symbol) == 0) return values[r];
        throw std::invalid_argument(symbol);
    }
};

}  // namespace

TEST(ParameterTable, RowsServePortsInOrderWithTheRotorDefaults) {
    const char* symbols[] = {"speed",         "hornSlow",    "hornFast",  "drumSlow",
                             "drumFast",      "hornAccel",   "hornBrake", "drumAccel",
                             "drumBrake",     "switchDelay", "stopMode",  "hornStopAngle",
                             "drumStopAngle", "rampCurve"};
    for (std::size_t r = 0; r < parameterCount; ++r) {
        const auto& row = parameterTable[r];
        EXPECT_EQ(row.port, r + 2);
        EXPECT_STREQ(row.symbol, symbols[r]);
        EXPECT_LE(row.minimum, row.defaultValue) << row.symbol;
        EXPECT_LE(row.defaultValue, row.maximum) << row.symbol;
        EXPECT_NE(vortalix::parameterSetters[r], nullptr);
    }
    // Applying every default to a fresh instance changes no rotor setting.
    RotaryPlugin fresh(48000.0);
    Connected c;
    for (const auto* r : {&fresh.cabinet.horn, &fresh.cabinet.drum}) {
        const auto& a = r == &fresh.cabinet.horn ? c.plugin.cabinet.horn : c.plugin.cabinet.drum;
        EXPECT_EQ(a.slowSpeed, r->slowSpeed);
        EXPECT_EQ(a.fastSpeed, r->fastSpeed);
        EXPECT_EQ(a.accelTime, r->accelTime);
        EXPECT_EQ(a.brakeTime, r->brakeTime);
        EXPECT_EQ(a.speedSwitch.delay, r->speedSwitch.delay);
        EXPECT_EQ(a.rampCurve, r->rampCurve);
        EXPECT_EQ(a.stopMode, r->stopMode);
        EXPECT_EQ(a.stopAngle, r->stopAngle);
        EXPECT_EQ(a.speedSwitch.target, r->speedSwitch.target);
    }
}

TEST(ChangeDetection, CacheHoldsClampedValues) {
    Connected c;
    c["hornFast"] = inf;
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.fastSpeed, 16.0);
    // Marker: any further setter call would overwrite it.
    c.plugin.cabinet.horn.fastSpeed = 1.0;
    c["hornFast"] = 20.0f;  // beyond the same bound: clamps to the cached 16
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.fastSpeed, 1.0);
    c["hornFast"] = -inf;
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.fastSpeed, 3.0);
}

TEST(ChangeDetection, UnchangedValuesCallNoSetter) {
    Connected c;
    c.plugin.cabinet.horn.slowSpeed = 1.0;  // marker: activate applied the defaults already
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.slowSpeed, 1.0);

    // Zero and minus zero are the same value.
    c["hornStopAngle"] = -0.0f;
    c.plugin.cabinet.horn.stopAngle = 0.5;
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.stopAngle, 0.5);

    // Disconnected, then reconnected holding the same value: nothing.
    c["drumSlow"] = 1.25f;
    c.plugin.applyControls();
    c.plugin.connectPort(5, nullptr);
    c["drumSlow"] = 1.75f;
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.drum.slowSpeed, 1.25);
    c.plugin.cabinet.drum.slowSpeed = 0.5;
    c["drumSlow"] = 1.25f;
    c.plugin.connectPort(5, &c["drumSlow"]);
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.drum.slowSpeed, 0.5);
}

// The walk compares all rows at once: a change in any single row, whichever
// lane it sits in, must still reach that row alone.
TEST(ChangeDetection, EachRowChangedAloneIsApplied) {
    for (std::size_t r = 0; r < parameterCount; ++r) {
        Connected c;
        c.values[r] = parameterTable[r].maximum;
        c.plugin.applyControls();
        for (std::size_t o = 0; o < parameterCount; ++o) {
            const float want = o == r ? parameterTable[o].maximum : parameterTable[o].defaultValue;
            EXPECT_EQ(c.plugin.cache.lastValue[o], want) << "changed " << parameterTable[r].symbol;
        }
    }
}

// Rows never connected, and a port holding the all-ones NaN (the bits the
// walk starts from), apply nothing; the first number afterwards is applied.
TEST(ChangeDetection, UnconnectedRowsAndAllOnesNaNApplyNothing) {
    RotaryPlugin p{48000.0};
    float speed = 2.0f;
    float curve;
    const std::uint32_t ones = ~std::uint32_t{0};
    std::memcpy(&curve, &ones, sizeof curve);
    p.connectPort(parameterTable[0].port, &speed);
    p.connectPort(parameterTable[13].port, &curve);
    p.activate();
    for (std::size_t r = 1; r < parameterCount; ++r) EXPECT_FALSE(p.cache.seen[r]) << r;
    EXPECT_EQ(p.cabinet.horn.speedSwitch.target, vortalix::SpeedMode::Fast);
    curve = 0.25f;
    p.applyControls();
    EXPECT_EQ(p.cabinet.horn.rampCurve, double{0.25f});
    EXPECT_EQ(p.cabinet.drum.rampCurve, double{0.25f});
}

TEST(ChangeDetection, ActivateReappliesEveryConnectedNumber) {
    Connected c;
    c.plugin.cabinet.horn.slowSpeed = 1.0;
    c.plugin.cabinet.drum.brakeTime = 2.0;
    c["hornAccel"] = std::nanf("");
    c.plugin.cabinet.horn.accelTime = 3.0;
    c.plugin.activate();
    EXPECT_EQ(c.plugin.cabinet.horn.slowSpeed, double{0.8f});
    EXPECT_EQ(c.plugin.cabinet.drum.brakeTime, 7.0);
    EXPECT_EQ(c.plugin.cabinet.horn.accelTime, 3.0);  // NaN still skipped
    EXPECT_FALSE(c.plugin.cache.seen[5]);
    c["hornAccel"] = 1.2f;  // its first number is applied, although it equals the cache
    c.plugin.applyControls();
    EXPECT_EQ(c.plugin.cabinet.horn.accelTime, double{1.2f});
}

TEST(ChangeDetection, RunWithAnOutputMissingLeavesTheCacheAlone) {
    Connected c;
    c["hornSlow"] = 1.5f;
    c.plugin.connectPort(1, nullptr);
    c.plugin.run(64);
    EXPECT_EQ(c.plugin.cache.lastValue[1], 0.8f);
    EXPECT_EQ(c.plugin.cabinet.horn.slowSpeed, double{0.8f});
    EXPECT_EQ(c.plugin.cabinet.horn.phase, 0.0);
}
