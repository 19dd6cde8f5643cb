// The picture shows every rest, and its labels never cover each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "plot_script.h"

using rendertest::dataBlock;
using rendertest::plotScript;
using rendertest::Segment;
using rendertest::Workspace;
using rendertest::yrangeAt;

TEST(RenderPlotRests, ARestAtEitherEdgeIsDrawnInsideItsPanelTheSameWayForBothRotors) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        double horn, drum;  // rest angles, degrees
    } cases[] = {
        {"stop mode from slow, at the default 0",
         {"--set", "stopMode=1", "--at", "1", "speed=0"},
         0.0,
         0.0},
        // The horn comes to 0 from just above a whole turn, the drum from
        // just below one, in the sums of unwrapped angle.
        {"a curved preset with a switch delay",
         {"--preset", "Slow swell", "--at", "2.2", "stopMode=1", "--at", "2.4", "speed=0"},
         0.0,
         0.0},
        {"stop angles 360 and 0",
         {"--set", "stopMode=1", "--set", "hornStopAngle=360", "--at", "1", "speed=0"},
         0.0,
         0.0},
        {"away from the edges", {"--script", DEFAULT_SCENARIO}, 90.0, 180.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        const std::string script = plotScript(w, c.args);
        const double rests[] = {c.horn, c.drum};
        for (const char* rotor : {"horn", "drum"}) {
            SCOPED_TRACE(rotor);
            const double rest = rests[std::string(rotor) == "drum"];
            const auto [lo, hi] = yrangeAt(script, std::string("$angle") + rotor);
            EXPECT_LT(lo, 0.0);
            EXPECT_GT(hi, 360.0);
            // The strip ends on the rest: a thin line centred on its angle,
            // wholly inside the axes.
            const std::vector<Segment> strip = dataBlock(script, std::string("$angle") + rotor);
            ASSERT_GT(strip.size(), 10u);
            for (std::size_t i = strip.size() - 10; i < strip.size(); ++i) {
                EXPECT_NEAR(strip[i].from + strip[i].length / 2.0, rest, 1e-6) << strip[i].x;
                EXPECT_GT(strip[i].length, 0.0);
                EXPECT_LT(strip[i].length, 10.0);
                EXPECT_GT(strip[i].from, lo);
                EXPECT_LT(strip[i].from + strip[i].length, hi);
            }
        }
        // The close views: each ends on its rest, with the dashed target at
        // the rest angle (a rest at 0 at 360 too), inside the same axes.
        const auto [lo, hi] = yrangeAt(script, "$zoom0");
        EXPECT_LT(lo, 0.0);
        EXPECT_GT(hi, 360.0);
        for (int k = 0; k < 2; ++k) {
            const std::string name = "$zoom" + std::to_string(k);
            SCOPED_TRACE(name);
            const std::vector<Segment> zoom = dataBlock(script, name);
            ASSERT_GT(zoom.size(), 10u);
            const std::size_t at = script.find(name + " << EOD");
            const std::string panel = script.substr(at, script.find("plot " + name, at) - at);
            const double rest = panel.find("horn at rest") != std::string::npos ? c.horn : c.drum;
            EXPECT_NEAR(zoom.back().from + zoom.back().length / 2.0, rest, 1e-6);
            EXPECT_NE(panel.find("first " + std::to_string(rest).substr(0, 4)), std::string::npos)
                << panel.substr(panel.find("set arrow"));
            EXPECT_EQ(panel.find("to graph 1, first 360.0000") != std::string::npos, rest == 0.0)
                << panel.substr(panel.find("set arrow"));
        }
        // The speed axis starts below 0, so a rotor at rest and its mark lie inside.
        const auto [speedLo, speedHi] = yrangeAt(script, "$speed");
        EXPECT_LT(speedLo, 0.0);
        EXPECT_GT(speedHi, 0.0);
    }
}

// A rest at 0.3 degrees half a day in is drawn as the same rest early on.
// At 1000 Hz the day has 48 times fewer frames than at 48 kHz, yet angles
// summed frame by frame would already miss it by some 0.02 degrees (most of
// a degree at 48 kHz, which puts it at 360). The render runs on after the
// rest, so that the strips show it as well as the close views.
TEST(RenderPlotRests, ARestHalfADayInIsDrawnWhereTheSameRestIsEarlyOn) {
    const double target = 0.3;
    std::vector<std::vector<Segment>> last;
    for (const char* at : {"3000", "43200"}) {
        SCOPED_TRACE(at);
        Workspace w;
        const std::string script =
            plotScript(w, {"--rate", "1000", "--at", "1", "speed=2", "--at", at, "speed=0",
                           "stopMode=1", "hornStopAngle=0.3", "drumStopAngle=0.3", "--seconds",
                           std::to_string(2 * std::stoi(at))});
        std::vector<Segment> ends;
        for (const char* block : {"$anglehorn", "$angledrum", "$zoom0", "$zoom1"}) {
            const std::vector<Segment> rows = dataBlock(script, block);
            ASSERT_FALSE(rows.empty()) << block;
            const Segment& end = rows.back();
            EXPECT_NEAR(end.from + end.length / 2.0, target, 0.002) << block;
            ends.push_back(end);
        }
        last.push_back(ends);
    }
    ASSERT_EQ(last.size(), 2u);
    for (std::size_t i = 0; i < last[0].size(); ++i) {
        EXPECT_EQ(last[0][i].from, last[1][i].from) << i;
        EXPECT_EQ(last[0][i].length, last[1][i].length) << i;
    }
}

TEST(RenderPlotRests, LabelsOfADayLongRenderNeitherOverlapNorLeaveTheSpeedPanel) {
    // Two events 100 s apart in a day: a pixel column or two, with the four
    // moments the summary names within seconds of them.
    Workspace w;
    const std::string script = plotScript(w, {"--rate", "1000", "--seconds", "86400", "--at",
                                              "43200", "speed=2", "--at", "43300", "speed=0"});
    // Picture size, and the speed panel's bounds as fractions of the screen.
    std::smatch size;
    ASSERT_TRUE(std::regex_search(script, size, std::regex(R"(size (\d+),(\d+))")));
    const double width = std::stod(size[1]);
    const double height = std::stod(size[2]);
    const std::size_t plot = script.find("plot $speed");
    auto margin = [&](const char* which) {
        const std::size_t at = script.rfind(std::string("set ") + which + " at screen ", plot);
        return std::strtod(script.c_str() + at + std::strlen(which) + 15, nullptr);
    };
    const double top = (1.0 - margin("tmargin")) * height;
    const double bottom = (1.0 - margin("bmargin")) * height;
    const double left = margin("lmargin") * width;
    const double right = margin("rmargin") * width;

    struct Label {
        std::string text;
        double x0, y0, x1, y1;
    };
    std::vector<Label> labels;
    const std::regex text(R"(set label \d+ '([^']+)' at screen ([0-9.]+), screen ([0-9.]+) left)");
    const std::string panel = script.substr(0, plot);
    for (std::sregex_iterator i(panel.begin(), panel.end(), text), e; i != e; ++i) {
        const std::string t = (*i)[1];
        std::size_t chars = 0;
        for (char ch : t)
            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
        // 10-point sans: under 7 pixels a character, under 14 a line.
        const double x = std::stod((*i)[2]) * width;
        const double y = (1.0 - std::stod((*i)[3])) * height;
        labels.push_back({t, x, y - 7.0, x + 7.0 * static_cast<double>(chars), y + 7.0});
    }
    std::vector<std::string> texts;
    texts.reserve(labels.size());
    for (const Label& l : labels) texts.push_back(l.text);
    // Both events, both arrivals and both rests.
    ASSERT_EQ(labels.size(), 6u);
    for (const char* expected :
         {"speed=2", "speed=0", "6.7 Hz, ", "5.7 Hz, ", "rest 328.6°, ", "rest 228.3°, "}) {
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.rfind(expected, 0) == 0; }),
                  1)
            << expected;
    }
    for (std::size_t a = 0; a < labels.size(); ++a) {
        const Label& p = labels[a];
        EXPECT_GE(p.x0, left) << p.text;
        EXPECT_LE(p.x1, right) << p.text;
        EXPECT_GE(p.y0, top) << p.text;
        EXPECT_LE(p.y1, bottom) << p.text;
        for (std::size_t b = a + 1; b < labels.size(); ++b) {
            const Label& q = labels[b];
            EXPECT_FALSE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
                << "'" << p.text << "' covers '" << q.text << "'";
        }
    }
}
