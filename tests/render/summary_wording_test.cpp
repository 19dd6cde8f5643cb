// The summary says one thing one way: reach times where the ramp ends, the
// curve's snap, the switch delay and its overtaken switches, and counts in
// their number.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tool.h"

using rendertest::Result;
using rendertest::Workspace;

TEST(RenderSummaryWording, ReachTimesAreWhereTheRampEndsAndNameTheSnapOfACurve) {
    // The true ends, in frames at 48 kHz from the plugin's ramp rules:
    // straight, (to - from) / fast x time, rounded up to whole steps;
    // curved, the frame of the snap to the target from within 0.001 Hz.
    const struct {
        std::vector<std::string> args;
        const char* rotor;
        double seconds;
        bool snap;
    } cases[] = {
        {{"--set", "speed=0", "--at", "1", "speed=2"}, "drum", 288000.0 / 48000.0, false},
        {{"--set", "speed=0", "--at", "1", "speed=2"}, "horn", 57601.0 / 48000.0, false},
        {{"--at", "1", "speed=2"}, "horn", 50723.0 / 48000.0, false},
        {{"--at", "1", "speed=2"}, "drum", 254148.0 / 48000.0, false},
        {{"--set", "speed=2", "--at", "1", "speed=1"}, "drum", 6.17719, false},
        // The slowest straight ramp there is, 0.05 Hz/s: close to its target
        // for its last 4 ms.
        {{"--set", "drumFast=1", "--set", "drumAccel=20", "--at", "1", "speed=2", "--seconds", "9"},
         "drum",
         6.6,
         false},
        {{"--rate", "44100", "--at", "1", "speed=2"}, "drum", 233498.0 / 44100.0, false},
        {{"--set", "rampCurve=1", "--at", "1", "speed=2", "--seconds", "12"},
         "drum",
         10.2278125,
         true},
        {{"--set", "rampCurve=0.25", "--set", "speed=2", "--at", "1", "speed=1"},
         "horn",
         1.300375,
         true},
    };
    for (const auto& c : cases) {
        std::string trace = c.rotor;
        for (const auto& a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        Workspace w;
        const Result r = w.run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            r.out, m,
            std::regex(std::string(c.rotor) + R"(  reaches [0-9.]+ Hz after ([0-9.]+) s(.*)\n)")))
            << r.out;
        EXPECT_NEAR(std::stod(m[1]), c.seconds, 0.0004) << r.out;
        EXPECT_EQ(m[2] == " (the curve's snap from within 0.001 Hz)", c.snap) << r.out;
        EXPECT_EQ(m[2].length() == 0, !c.snap) << r.out;
    }
}

namespace {

// A summary case: a render's arguments and the lines (regular expressions)
// its summary must hold.
struct SummaryCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

// Renders the case and checks each line; returns the summary.
std::string expectSummaryLines(const SummaryCase& c) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const Result r = w.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(std::regex_search(r.out, std::regex(line))) << line << "\nin:\n" << r.out;
    return r.out;
}

}  // namespace

TEST(RenderSummaryWording, TheSnapIsNamedByTheCurveInForceWhereTheRampEnds) {
    const SummaryCase cases[] = {
        // The horn is at fast before the curve is set, the drum still on its way.
        {"a curve set during the drum's ramp",
         {"--at", "1", "speed=2", "--at", "3", "rampCurve=1", "--at", "20", "speed=1"},
         {R"(1\.000 s  speed=2\n    horn  reaches 6\.7 Hz after [0-9.]+ s\n    drum  reaches 5\.7 Hz after [0-9.]+ s \(the curve's snap from within 0\.001 Hz\)\n)",
          R"(3\.000 s  rampCurve=1\n    horn  no change: turning at 6\.700 Hz\n    drum  still on its way from the event at 1\.000 s: reaches 5\.7 Hz after [0-9.]+ s \(the curve's snap)",
          R"(20\.000 s  speed=1\n    horn  reaches 0\.8 Hz after [0-9.]+ s \(the curve's snap)"}},
        {"a curve taken away during both ramps",
         {"--set", "rampCurve=1", "--at", "1", "speed=2", "--at", "1.5", "rampCurve=0"},
         {R"(1\.000 s  speed=2\n    horn  reaches 6\.7 Hz after [0-9.]+ s\n    drum  reaches 5\.7 Hz after [0-9.]+ s\n)",
          R"(1\.500 s  rampCurve=0\n    horn  still on its way from the event at 1\.000 s: reaches 6\.7 Hz after [0-9.]+ s\n)"}},
    };
    for (const SummaryCase& c : cases) expectSummaryLines(c);
}

TEST(RenderSummaryWording, ASwitchDelayIsNamedInReachAndRestAndAnOvertakenSwitchOneWay) {
    const SummaryCase cases[] = {
        {"a stop waits for the delay",
         {"--set", "switchDelay=0.5", "--at", "1", "speed=0"},
         {R"(horn  at rest after 0\.715 s \(0\.500 s of it switch delay\), at [0-9.]+ degrees)",
          R"(drum  at rest after [0-9.]+ s \(0\.500 s of it switch delay\), at)"}},
        {"fast overtaken by stop",
         {"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "1.2", "speed=0"},
         {R"(1\.000 s  speed=2\n    horn  overtaken by the next event, 0\.200 s later, before the switch delay ended\n    drum  overtaken)",
          R"(1\.200 s  speed=0\n    horn  at rest after [0-9.]+ s \(0\.500 s of it switch delay\))"}},
        {"slow overtaken by the return to fast",
         {"--set", "switchDelay=0.5", "--set", "speed=2", "--at", "1", "speed=1", "--at", "1.2",
          "speed=2"},
         {R"(1\.000 s  speed=1\n    horn  overtaken by the next event, 0\.200 s later, before the switch delay ended\n)",
          R"(1\.200 s  speed=2\n    horn  stays at 6\.7 Hz: the selector returned before the switch delay ended)"}},
        {"slow overtaken by stop",
         {"--set", "switchDelay=0.5", "--set", "speed=2", "--at", "1", "speed=1", "--at", "1.2",
          "speed=0"},
         {R"(1\.000 s  speed=1\n    horn  overtaken by the next event, 0\.200 s later, before the switch delay ended\n)"}},
        // A new speed for the horn while the switch still waits: its goal
        // changes, and the wait left is part of reaching the new one.
        {"fast overtaken by a new fast speed",
         {"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "1.2", "hornFast=10"},
         {R"(1\.000 s  speed=2\n    horn  overtaken by the next event, 0\.200 s later, before the switch delay ended\n    drum  reaches 5\.7 Hz after [0-9.]+ s \(0\.500 s of it switch delay\))",
          R"(1\.200 s  hornFast=10\n    horn  reaches 10 Hz after [0-9.]+ s \(0\.300 s of it switch delay\)\n)"}},
        // Past the delay the rotor is on its way: still short, as without one.
        {"fast interrupted after the delay",
         {"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "2", "speed=1"},
         {R"(1\.000 s  speed=2\n    horn  still short of 6\.7 Hz at the next event, 1\.000 s later)"}},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(expectSummaryLines(c).find("cancelled"), std::string::npos) << c.name;
}

TEST(RenderSummaryWording, CountsAgreeInNumberAndAOneFrameRenderClaimsNoSpeed) {
    Workspace w;
    const Result one = w.run({"--seconds", "0.00002"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("(1 frame at 48000 Hz"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("horn at 0.0 degrees, drum at 0.0 degrees; one frame shows no speed"),
              std::string::npos)
        << one.out;
    EXPECT_EQ(one.out.find("turning"), std::string::npos) << one.out;
    // Two frames already measure a speed.
    const Result two = w.run({"--seconds", "0.00004"});
    EXPECT_NE(two.out.find("(2 frames at 48000 Hz"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("horn turning at 0.800 Hz"), std::string::npos) << two.out;
    const Result rows =
        w.run({"--seconds", "0.01", "--csv", (w.out() / "a.csv").string(), "--csv-every", "480"});
    EXPECT_NE(rows.out.find("csv: every 480 frames, 1 row\n"), std::string::npos) << rows.out;
    // The plugin's version is its LV2 minor.micro one, and says so.
    EXPECT_TRUE(std::regex_search(
        one.out,
        std::regex("plugin " VORTALIX_URI R"(, version \d+\.\d+ \(LV2 minor\.micro\), from )")))
        << one.out;
}
