// The parameter table and its change detection, on a RotaryPlugin driven
// directly so that each setter call can be seen in the rotor it reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/plugin.h"
#include "params/rotor_controls.h"

using vortalix::Cabinet;
using vortalix::parameterCount;
using vortalix::ParameterSpec;
using vortalix::parameterTable;
using vortalix::PortGroup;
using vortalix::RotaryPlugin;
using vortalix::Rotor;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// Every setting a setter may write, the same in both rotors.
bool sameSettings(const Rotor& a, const Rotor& b) {
    return a.slowSpeed == b.slowSpeed && a.fastSpeed == b.fastSpeed && a.accelTime == b.accelTime &&
           a.brakeTime == b.brakeTime && a.accelCoef == b.accelCoef && a.brakeCoef == b.brakeCoef &&
           a.rampCurve == b.rampCurve && a.stopMode == b.stopMode && a.stopAngle == b.stopAngle &&
           a.speedSwitch.target == b.speedSwitch.target &&
           a.speedSwitch.countdown == b.speedSwitch.countdown &&
           a.speedSwitch.delay == b.speedSwitch.delay;
}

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
    for (std::size_t r = 0; r < parameterCount; ++r) {
        const auto& row = parameterTable[r];
        EXPECT_LE(row.minimum, row.defaultValue) << row.symbol;
        EXPECT_LE(row.defaultValue, row.maximum) << row.symbol;
        EXPECT_NE(vortalix::parameterSetters[r], nullptr);
    }
    // Applying every default to a fresh instance changes no rotor setting.
    RotaryPlugin fresh(48000.0);
    Connected c;
    EXPECT_TRUE(sameSettings(c.plugin.cabinet.horn, fresh.cabinet.horn));
    EXPECT_TRUE(sameSettings(c.plugin.cabinet.drum, fresh.cabinet.drum));
}

TEST(ParameterTable, EachRowsSetterActsOnTheRotorsOfItsGroup) {
    // A horn row's setter changes the horn's settings alone, a drum row's
    // the drum's alone, a shared row's both; each row tried at the ends and
    // the middle of its range, since one value may act as the default does.
    for (const auto& row : parameterTable) {
        bool hornChanged = false;
        bool drumChanged = false;
        for (const float v : {row.minimum, 0.5f * (row.minimum + row.maximum), row.maximum}) {
            const Cabinet fresh(48000.0);
            Cabinet c(48000.0);
            (c.*vortalix::parameterSetters[&row - parameterTable])(v);
            hornChanged = hornChanged || !sameSettings(c.horn, fresh.horn);
            drumChanged = drumChanged || !sameSettings(c.drum, fresh.drum);
        }
        EXPECT_EQ(hornChanged, row.group != PortGroup::Drum) << row.symbol;
        EXPECT_EQ(drumChanged, row.group != PortGroup::Horn) << row.symbol;
    }
}

TEST(ParameterTable, RotorControlsAreTheRowsOfEachRotorsMotor) {
    // The rows named as a rotor's speeds and ramp times (which the render
    // tool reads a rotor's speeds from) set exactly those of that rotor.
    const Cabinet fresh(48000.0);
    for (std::size_t k = 0; k < std::size(vortalix::rotorControls); ++k) {
        const vortalix::RotorControls& names = vortalix::rotorControls[k];
        const struct {
            const char* symbol;
            double Rotor::*field;
        } rows[] = {{names.slow, &Rotor::slowSpeed},
                    {names.fast, &Rotor::fastSpeed},
                    {names.accel, &Rotor::accelTime},
                    {names.brake, &Rotor::brakeTime}};
        for (const auto& [symbol, field] : rows) {
            const ParameterSpec& row = vortalix::parameterSpec(symbol);
            Cabinet c(48000.0);
            (c.*vortalix::parameterSetters[&row - parameterTable])(row.maximum);
            EXPECT_EQ((k == 0 ? c.horn : c.drum).*field, double{row.maximum}) << symbol;
            EXPECT_NE((k == 0 ? fresh.horn : fresh.drum).*field, double{row.maximum}) << symbol;
        }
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
