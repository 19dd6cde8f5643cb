// The summary's account of each event: what followed it, a switch delay
// and a switch the selector took back.
#include <gtest/gtest.h>

#include <string>

#include "tool.h"

using rendertest::reported;
using rendertest::Result;
using rendertest::Workspace;

TEST(RenderSummary, ListsEveryEventWithWhatFollowed) {
    Workspace w;
    // rampCurve at 4 s changes no target but the drum's ramp; hornFast at 6 s
    // the horn's target.
    const Result r =
        w.run({"--at", "2", "speed=2", "--at", "4", "rampCurve=1", "--at", "6", "hornFast=10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("  4.000 s  rampCurve=1\n    horn  no change: turning at 6.700 Hz\n"
                   "    drum  still on its way from the event at 2.000 s: reaches 5.7 Hz after "),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  6.000 s  hornFast=10\n    horn  reaches 10 Hz after "),
              std::string::npos)
        << r.out;
}

TEST(RenderSummary, SwitchDelayIsNamedAndASelectorReturningInTimeCancelsTheSwitch) {
    Workspace w;
    // Fast at 1 s; at 4 s slow, taken back at 4.2 s, within the delay.
    const Result r = w.run({"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "4",
                            "speed=1", "--at", "4.2", "speed=2", "--seconds", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double horn = reported(
        r.out,
        R"(1\.000 s  speed=2\n    horn  reaches 6\.7 Hz after ([0-9.]+) s \(0\.500 s of it switch delay\))");
    EXPECT_NEAR(horn, 0.5 + 50723.0 / 48000.0, 0.002);
    EXPECT_NE(
        r.out.find("  4.000 s  speed=1\n    horn  overtaken by the next event, 0.200 s later, "
                   "before the switch delay ended\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  4.200 s  speed=2\n    horn  stays at 6.7 Hz: the selector returned "
                         "before the switch "
                         "delay ended\n"),
              std::string::npos)
        << r.out;
}
