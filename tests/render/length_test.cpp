// The longest render there is, however its length is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.h"

using rendertest::Result;
using rendertest::Workspace;

// Each limit is tried from both sides: status 2 where the length is refused, status 0 where the
// render ends exactly at 86400 s.
TEST(RenderLength, NoRenderIsLongerThanTheLongest) {
    Workspace w;
    const std::string late = w.file("late.txt", "86400.5 speed=2\n");
    // The smallest excess tried is 0.001 s, one frame at 1000 Hz: 86000 + 400.001 passes the end
    // by that frame, while 86000 + 400 gives 86400 * 1000 = 86400000 frames.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"--seconds past it", {"--seconds", "86400.001"}, 2, "--seconds 86400.001"},
        {"an event at its end",
         {"--at", "86400", "speed=2"},
         2,
         "not within the longest render, 86400 s"},
        {"a script's event past it", {"--script", late}, 2, "late.txt line 1"},
        {"--settle past it",
         {"--at", "86000", "speed=2", "--settle", "400.001"},
         2,
         "past the end of the longest render, 86400 s"},
        {"--settle to its last frame",
         {"--at", "86000", "speed=2", "--settle", "400"},
         0,
         "86400.000 s (86400000 frames"},
        {"the default length stops at it",
         {"--at", "86399.5", "speed=2"},
         0,
         "86400.000 s (86400000 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lowest rate and the largest block: a day in seconds.
        std::vector<std::string> args{"--rate", "1000", "--block", "65536"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = w.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A refusal and a summary need not come on the same stream, so the message is looked for
        // in both, joined.
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
    }
}
