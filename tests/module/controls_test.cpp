// Control ports through the built module. Each schedule of port values is run
// in the plugin and, beside it, on two rotors driven directly through the
// setters each port is meant to reach; the streams must agree frame for frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "params/setters.h"
#include "rotor/rotor.h"

using testhost::Instance;
using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t block = 480;  // 10 ms
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float skip = std::numeric_limits<float>::quiet_NaN();

SpeedMode selector(float v) {
    return v > 1.5f ? SpeedMode::Fast : (v > 0.5f ? SpeedMode::Slow : SpeedMode::Stop);
}

// Where each port's value must go. Shared settings reach the horn, then the drum.
void applyTo(Rotor& h, Rotor& d, const std::string& symbol, float v) {
    if (symbol == "speed") {
        h.setMode(selector(v));
        d.setMode(selector(v));
    } else if (symbol == "hornSlow")
        h.setSlowSpeed(v);
    else if (symbol == "hornFast")
        h.setFastSpeed(v);
    else if (symbol == "drumSlow")
        d.setSlowSpeed(v);
    else if (symbol == "drumFast")
        d.setFastSpeed(v);
    else if (symbol == "hornAccel")
        h.setAccelTime(v);
    else if (symbol == "hornBrake")
        h.setBrakeTime(v);
    else if (symbol == "drumAccel")
        d.setAccelTime(v);
    else if (symbol == "drumBrake")
        d.setBrakeTime(v);
    else if (symbol == "switchDelay") {
        h.setSwitchDelay(v);
        d.setSwitchDelay(v);
    } else if (symbol == "stopMode") {
        h.setStopMode(v);
        d.setStopMode(v);
    } else if (symbol == "hornStopAngle")
        h.setStopAngle(v);
    else if (symbol == "drumStopAngle")
        d.setStopAngle(v);
    else if (symbol == "rampCurve") {
        h.setRampCurve(v);
        d.setRampCurve(v);
    } else
        FAIL() << symbol;
}

struct Event {
    int block;  // applied before this block runs
    const char* symbol;
    float hostValue;  // what the host writes to the port
    float applied;    // what must reach the rotors; NaN: nothing may
};

struct Schedule {
    const char* name;
    std::vector<Event> events;
    int blocks;
};

// Runs a schedule in the plugin and on the reference rotors; returns whether
// the plugin's output differs from an untouched run (the controls did something).
bool runSchedule(const Schedule& s) {
    Instance plugin;
    Instance untouched;
    Rotor h(rate, vortalix::hornDefaults);
    Rotor d(rate, vortalix::drumDefaults);
    h.resetToTarget();
    d.resetToTarget();
    bool differs = false;
    for (int b = 0; b < s.blocks; ++b) {
        // The plugin applies a block's changes in port order, so the reference does too.
        for (const testhost::ControlPort& port : testhost::controlPorts) {
            for (const Event& e : s.events) {
                if (e.block != b || port.symbol != std::string(e.symbol)) continue;
                plugin.set(e.symbol, e.hostValue);
                if (!std::isnan(e.applied)) applyTo(h, d, e.symbol, e.applied);
            }
        }
        const Instance::Block got = plugin.run(block);
        const Instance::Block plain = untouched.run(block);
        for (std::uint32_t i = 0; i < block; ++i) {
            const float eh = vortalix::scalePhase(h.step());
            const float ed = vortalix::scalePhase(d.step());
            if (got.horn[i] != eh || got.drum[i] != ed) {
                ADD_FAILURE() << s.name << ": block " << b << " frame " << i << ": horn "
                              << got.horn[i] << " vs " << eh << ", drum " << got.drum[i] << " vs "
                              << ed;
                return differs;
            }
        }
        differs = differs || got.horn != plain.horn || got.drum != plain.drum;
    }
    return differs;
}

}  // namespace

TEST(Controls, EveryPortReachesItsRotorSetting) {
    const Schedule schedules[] = {
        {"speed: fast, then stop without stop mode",
         {{0, "speed", 2, 2}, {100, "speed", 0, 0}},
         400},
        {"slow speeds", {{0, "hornSlow", 1.5f, 1.5f}, {0, "drumSlow", 1.2f, 1.2f}}, 20},
        {"fast speeds while fast",
         {{0, "speed", 2, 2}, {150, "hornFast", 12, 12}, {150, "drumFast", 8, 8}},
         400},
        {"acceleration times",
         {{0, "speed", 2, 2}, {0, "hornAccel", 0.3f, 0.3f}, {0, "drumAccel", 2, 2}},
         300},
        {"braking times",
         {{0, "speed", 2, 2},
          {200, "speed", 1, 1},
          {200, "hornBrake", 0.5f, 0.5f},
          {200, "drumBrake", 2, 2}},
         500},
        {"switch delay", {{0, "switchDelay", 0.1f, 0.1f}, {1, "speed", 2, 2}}, 30},
        {"ramp curve", {{0, "rampCurve", 0.6f, 0.6f}, {0, "speed", 2, 2}}, 400},
        {"stop mode and angles",
         {{0, "stopMode", 1, 1},
          {0, "hornStopAngle", 90, 90},
          {0, "drumStopAngle", 180, 180},
          {10, "speed", 0, 0}},
         600},
    };
    for (const Schedule& s : schedules) EXPECT_TRUE(runSchedule(s)) << s.name << " had no effect";
}

TEST(Controls, ClampingSelectorAndIgnoredValues) {
    const Schedule schedules[] = {
        {"0.5 selects stop", {{0, "speed", 0.5f, 0.5f}}, 5},
        {"0.51 selects slow", {{0, "speed", 2, 2}, {1, "speed", 0.51f, 0.51f}}, 5},
        {"1.5 selects slow", {{0, "speed", 1.5f, 1.5f}}, 5},
        {"1.51 selects fast", {{0, "speed", 1.51f, 1.51f}}, 5},
        {"+inf clamps to the maximum", {{0, "speed", 2, 2}, {0, "hornFast", inf, 16}}, 50},
        {"-inf clamps to the minimum", {{0, "speed", 2, 2}, {0, "hornFast", -inf, 3}}, 50},
        {"beyond the bound", {{0, "drumBrake", 100, 20}, {0, "speed", 0, 0}}, 50},
        {"not a number keeps the last value",
         {{0, "hornSlow", 1.0f, 1.0f}, {2, "hornSlow", std::nanf(""), skip}},
         10},
        // Row order: the selector arms its delay before the new delay is stored.
        {"selector and delay in one block",
         {{0, "switchDelay", 0.2f, 0.2f}, {0, "speed", 2, 2}},
         10},
        {"new delay governs the next change",
         {{0, "switchDelay", 0.05f, 0.05f}, {0, "speed", 2, 2}, {20, "speed", 1, 1}},
         40},
    };
    for (const Schedule& s : schedules) runSchedule(s);
    // Beyond its range, however far, the selector acts as its nearest end:
    // from slow, each value turns the rotors another way. Its thresholds lie
    // inside the range, so that holds with or without the clamp; what fails
    // here is a selector read any other way, rounded to a mode's index, say
    // (2.5 and -0.5 round beyond it).
    const Schedule beyond{"selector out of range",
                          {{0, "speed", 7, 2},
                           {5, "speed", -3, 0},
                           {10, "speed", 2.5f, 2},
                           {15, "speed", -0.5f, 0},
                           {20, "speed", inf, 2},
                           {25, "speed", -inf, 0}},
                          30};
    EXPECT_TRUE(runSchedule(beyond)) << beyond.name << " had no effect";
}

TEST(Controls, ActivationAppliesEverythingThenResets) {
    // Stop selected with stop mode on: each rotor starts out at its stop angle.
    Instance p(rate, false);
    p.set("speed", 0);
    p.set("stopMode", 1);
    p.set("hornStopAngle", 90);
    p.set("drumStopAngle", 180);
    p.activate();
    const Instance::Block b = p.run(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(b.horn[i], 2.5f);
        ASSERT_EQ(b.drum[i], 5.0f);
    }
    // Fast selected: both at full speed from the first frame, no ramp.
    Instance f(rate, false);
    f.set("speed", 2);
    f.activate();
    EXPECT_EQ(f.run(100).horn, testhost::steadyStream(6.7f, rate, 100));
}

TEST(Controls, OnlyBlocksThatRunReadTheControls) {
    // A value applied and then replaced by NaN stays in force; a value never
    // applied does not. That tells which calls read the ports.
    auto hornAfter = [](auto&& between) {
        Instance p;
        p.set("hornSlow", 1.5f);
        between(p);
        p.set("hornSlow", std::nanf(""));
        return p.run(100).horn;
    };
    Instance ramping;  // toward a slow speed of 1.5
    ramping.set("hornSlow", 1.5f);
    const auto at15 = ramping.run(100).horn;
    const auto at08 = testhost::steadyStream(0.8f, rate, 100);
    ASSERT_NE(at15, at08);
    // run(0) applies the change but advances nothing.
    EXPECT_EQ(hornAfter([](Instance& p) { p.runRaw(0); }), at15);
    // A block with an output unconnected reads nothing.
    EXPECT_EQ(hornAfter([](Instance& p) {
                  float buf[64];
                  p.connect(0, buf);
                  p.connect(1, nullptr);
                  p.runRaw(64);
              }),
              at08);
    // A disconnected control keeps the value it had.
    Instance q;
    q.set("hornSlow", 1.5f);
    q.runRaw(0);
    q.connect(3, nullptr);
    q.set("hornSlow", 0.3f);
    EXPECT_EQ(q.run(100).horn, at15);
}
