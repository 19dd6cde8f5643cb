// The picture's script, caught by a stand-in gnuplot: the angles a pixel
// column holds, the marks of switches and crowded events, a few frames as
// points, and the same script whatever the block size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plot_script.h"

namespace fs = std::filesystem;
using rendertest::capturingGnuplot;
using rendertest::CsvRow;
using rendertest::plotScript;
using rendertest::readCsv;
using rendertest::Result;
using rendertest::slurp;
using rendertest::Workspace;
using rendertest::yrangeAt;

// The picture's script, caught by a stand-in gnuplot.
TEST(RenderPlot, AnglesShowWhatEachPixelColumnHoldsAndTheTitleTheSettings) {
    Workspace w;
    const fs::path script = w.aux() / "script.gp";
    w.file("gnuplot", capturingGnuplot, true);
    // 16 Hz for ten minutes: every column of the picture spans turns.
    const Result r =
        w.run({"--rate", "1000", "--seconds", "600", "--set", "speed=2", "--set", "hornFast=16",
               "--set", "stopMode=1", "--set", "hornStopAngle=90", "--at", "590", "speed=0",
               "--plot", w.out() / "p.png"},
              {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(script);

    const std::size_t begin = text.find("$anglehorn << EOD\n");
    ASSERT_NE(begin, std::string::npos) << text.substr(0, 2000);
    std::istringstream block(text.substr(begin + 18, text.find("EOD\n", begin + 18) - begin - 18));
    std::size_t segments = 0;
    std::size_t bands = 0;
    std::size_t parked = 0;
    for (double x, from, length; block >> x >> from >> length;) {
        ++segments;
        if (x < 589.0 && from == 0.0 && length == 360.0) ++bands;
        if (x > 595.0 && std::fabs(from + length / 2.0 - 90.0) < 2.0 && length < 10.0) ++parked;
    }
    // At most two pieces a pixel column (a column's range may wrap), never a
    // line through samples.
    EXPECT_LE(segments, 2u * 1160u);
    EXPECT_GT(bands, 1000u);
    EXPECT_GT(parked, 5u);
    EXPECT_NE(text.find("from the start: speed=2 hornFast=16 stopMode=1 hornStopAngle=90"),
              std::string::npos);
    EXPECT_NE(text.find("$zoom0 << EOD"), std::string::npos);
    EXPECT_NE(text.find("horn at rest at 90.0°"), std::string::npos);
    EXPECT_NE(text.find("'rest 90.0°, "),
              std::string::npos);  // the summary's moment on the speed panel
}

// A switch taken back within its delay never happened for the rotors: the
// speed panel marks no arrival for it.
TEST(RenderPlot, SwitchTakenBackWithinItsDelayIsNotMarked) {
    Workspace w;
    const fs::path script = w.aux() / "script.gp";
    w.file("gnuplot", capturingGnuplot, true);
    const Result r =
        w.run({"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "4", "speed=1", "--at",
               "4.2", "speed=2", "--seconds", "6", "--plot", w.out() / "p.png"},
              {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("the selector returned before the switch delay ended"), std::string::npos)
        << r.out;
    const std::string text = slurp(script);
    EXPECT_NE(text.find("'6.7 Hz, 1.557 s'"), std::string::npos) << text.substr(0, 3000);
    // The horn's one arrival, at fast; the drum is still on its way at the end.
    std::size_t points = 0;
    for (std::size_t at = text.find("pointtype 7"); at != std::string::npos;
         at = text.find("pointtype 7", at + 1))
        ++points;
    EXPECT_EQ(points, 1u) << text.substr(0, 3000);
    EXPECT_EQ(text.find("Hz, 0.000 s'"), std::string::npos) << text.substr(0, 3000);
}

namespace {

// The x range in force where `plot <name>` draws, and the time axis's unit.
std::pair<double, std::string> timeAxis(const std::string& script) {
    std::smatch m;
    if (!std::regex_search(script, m, std::regex(R"(set xrange \[0:([0-9.]+)\])")) ||
        script.find("set xlabel 'time (") == std::string::npos) {
        ADD_FAILURE() << "no time axis";
        return {NAN, ""};
    }
    const std::size_t unit = script.find("set xlabel 'time (") + 18;
    return {std::stod(m[1]), script.substr(unit, script.find(')', unit) - unit)};
}

// The rows "x value" of a data block of two columns.
std::vector<std::pair<double, double>> pointBlock(const std::string& script,
                                                  const std::string& name) {
    std::vector<std::pair<double, double>> rows;
    const std::size_t begin = script.find(name + " << EOD\n");
    if (begin == std::string::npos) return rows;
    const std::size_t first = begin + name.size() + 8;
    std::istringstream block(script.substr(first, script.find("EOD\n", first) - first));
    for (double x, v; block >> x >> v;) rows.emplace_back(x, v);
    return rows;
}

// The events' marks across the panels: dashed lines, and ticks down from
// the top.
struct EventMarks {
    std::size_t lines = 0, ticks = 0;
};
EventMarks eventMarks(const std::string& script) {
    EventMarks marks;
    const std::string before = script.substr(0, script.find("plot $speed"));
    const std::regex arrow(R"(set arrow \d+ from [^\n]*\n)");
    for (std::sregex_iterator i(before.begin(), before.end(), arrow), e; i != e; ++i) {
        const std::string a = i->str();
        if (a.find("dashtype 2") != std::string::npos && a.find("graph 0 to") != std::string::npos)
            ++marks.lines;
        if (a.find("graph 1 rto first 0, screen -") != std::string::npos) ++marks.ticks;
    }
    return marks;
}

// The speed panel's black labels (the events' and their counts), in the
// order set, each with the speed at its height.
std::vector<std::pair<std::string, double>> eventLabels(const std::string& script) {
    std::vector<std::pair<std::string, double>> labels;
    const std::size_t panel = script.find("plot $speed");
    const std::string before = script.substr(0, panel);
    auto margin = [&](const char* which) {
        const std::size_t at = script.rfind(std::string("set ") + which + " at screen ", panel);
        return std::strtod(script.c_str() + at + std::strlen(which) + 15, nullptr);
    };
    const double bottom = margin("bmargin");
    const double top = margin("tmargin");
    const auto [lo, hi] = yrangeAt(script, "$speed");
    const std::regex text(
        R"(set label \d+ '([^']+)' at screen [0-9.]+, screen ([0-9.]+) left boxed front\n)");
    for (std::sregex_iterator i(before.begin(), before.end(), text), e; i != e; ++i)
        labels.emplace_back((*i)[1],
                            lo + (std::stod((*i)[2]) - bottom) / (top - bottom) * (hi - lo));
    return labels;
}

}  // namespace

TEST(RenderPlot, AFewFramesAreDrawnAsPointsOnAnAxisAsLongAsTheRender) {
    const struct {
        const char* seconds;
        std::size_t frames;
        double axis;  // in the unit
        const char* unit;
    } cases[] = {
        {"0.00002", 1, 1e6 / 48000.0, "µs"},
        {"0.00006", 3, 3e6 / 48000.0, "µs"},
        {"0.0001", 5, 5e6 / 48000.0, "µs"},
        {"0.02", 960, 960e3 / 48000.0, "ms"},
        // More frames than pixel columns: lines alone.
        {"0.5", 24000, 500.0, "ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Workspace w;
        const fs::path csv = w.out() / "a.csv";
        const std::string script =
            plotScript(w, {"--set", "hornSlow=3", "--seconds", c.seconds, "--csv", csv.string()});
        const auto [axis, unit] = timeAxis(script);
        EXPECT_NEAR(axis, c.axis, 1e-6);
        EXPECT_EQ(unit, c.unit);
        const std::vector<CsvRow> rows = readCsv(csv);
        ASSERT_EQ(rows.size(), c.frames);
        for (int r = 0; r < 2; ++r) {
            const std::string rotor = r == 0 ? "horn" : "drum";
            SCOPED_TRACE(rotor);
            const auto points = pointBlock(script, "$point" + rotor);
            const std::size_t plot = script.find("plot $angle" + rotor);
            const std::string command = script.substr(plot, script.find('\n', plot) - plot);
            if (c.frames > 1160) {
                EXPECT_TRUE(points.empty());
                EXPECT_EQ(command.find("with points"), std::string::npos) << command;
                continue;
            }
            // A point a frame, at the middle of its sample period, at its
            // output's angle.
            ASSERT_EQ(points.size(), c.frames);
            EXPECT_NE(command.find("$point" + rotor + " using 1:2 with points"), std::string::npos)
                << command;
            for (std::size_t k = 0; k < c.frames; ++k) {
                EXPECT_NEAR(points[k].first, (static_cast<double>(k) + 0.5) / c.frames * c.axis,
                            1e-6);
                EXPECT_NEAR(points[k].second, rows[k].angle[r] * 36.0, 0.001) << k;
            }
        }
        const std::size_t speed = script.find("plot $speed");
        const std::string command = script.substr(speed, script.find('\n', speed) - speed);
        EXPECT_EQ(command.find("every 2::1 with points") != std::string::npos, c.frames <= 1160)
            << command;
    }
}

TEST(RenderPlot, CrowdedEventsAreTicksWithTheirFirstNamedAndTheOthersCounted) {
    std::string crowd;
    for (int i = 0; i < 1000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%.2f speed=%d\n", 1.0 + i * 0.01, i % 2 == 0 ? 2 : 1);
        crowd += line;
    }
    std::vector<std::string> apart{"--rate", "1000"};
    for (int i = 0; i < 40; ++i) {
        apart.insert(apart.end(), {"--at", std::to_string(10 + 29 * i),
                                   "hornSlow=" + std::to_string(1 + i % 2)});
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::size_t events, lines, ticks;  // ticks: one a pixel column
        std::vector<std::string> named;    // in this order
        const char* count;                 // the count's label, if any
    } cases[] = {
        {"a thousand events 10 ms apart, and one more standing apart",
         {"--script", "crowd.txt", "--at", "15", "speed=0", "--seconds", "20"},
         1001,
         1,
         580,
         {"speed=2", "speed=1", "speed=2", "speed=1", "speed=0"},
         "and 996 more events"},
        {"three events a pixel apart stay lines",
         {"--rate", "1000", "--seconds", "1160", "--at", "100", "speed=2", "--at", "101", "speed=1",
          "--at", "102", "speed=2"},
         3,
         3,
         0,
         {"speed=2", "speed=1", "speed=2"},
         nullptr},
        {"forty events standing apart: the first 24 named",
         apart,
         40,
         40,
         0,
         {},
         "and 16 more events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.file("crowd.txt", crowd);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "crowd.txt") a = (w.aux() / a).string();
        const std::string script = plotScript(w, args);
        const EventMarks marks = eventMarks(script);
        EXPECT_EQ(marks.lines, c.lines);
        EXPECT_NEAR(static_cast<double>(marks.ticks), static_cast<double>(c.ticks), 2.0);
        EXPECT_EQ(script.find("Ticks along the top") != std::string::npos, c.ticks > 0);

        // A crowd's labels sit above the highest speed, clear of the curves.
        const double highest = yrangeAt(script, "$speed").second / 1.4;
        std::vector<std::string> named;
        std::string count;
        for (const auto& [words, hz] : eventLabels(script)) {
            if (c.ticks > 0) {
                EXPECT_GT(hz, highest) << words;
            }
            if (words.rfind("and ", 0) == 0)
                count = words;
            else
                named.push_back(words);
        }
        if (!c.named.empty()) {
            EXPECT_EQ(named, c.named);
        }
        EXPECT_EQ(count, c.count == nullptr ? "" : c.count);
        EXPECT_LE(named.size(), 24u);
        if (c.count != nullptr) {
            EXPECT_EQ(count, "and " + std::to_string(c.events - named.size()) + " more events");
        }
    }
}

// The picture's columns and close views come out of frames taken a block at
// a time: their data is the same whatever the blocks and wherever the bucket
// and fine steps fall in them.
TEST(RenderPlot, ScriptIsTheSameWhateverTheBlockSize) {
    Workspace w;
    std::string first;
    for (const char* block : {"256", "1", "7", "4096"}) {
        SCOPED_TRACE(block);
        const std::string text =
            std::regex_replace(plotScript(w, {"--block", block, "--at", "0.5", "speed=2", "--at",
                                              "3", "speed=0", "stopMode=1", "hornStopAngle=45",
                                              "drumStopAngle=300", "--seconds", "12"}),
                               std::regex("blocks of \\d+"), "blocks of N");
        ASSERT_NE(text.find("$zoom0 << EOD"), std::string::npos) << text.substr(0, 2000);
        if (first.empty()) first = text;
        EXPECT_TRUE(text == first) << "blocks of " << block << " differ from blocks of 256";
    }
}
