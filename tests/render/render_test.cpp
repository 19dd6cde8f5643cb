// A render from end to end: the outputs of the default scenario, events on
// their own frame, the default length, and a render that fails or is stopped
// leaving the folder as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tool.h"

namespace fs = std::filesystem;
using rendertest::capturingGnuplot;
using rendertest::CsvRow;
using rendertest::readCsv;
using rendertest::reported;
using rendertest::Result;
using rendertest::runProgram;
using rendertest::slurp;
using rendertest::Workspace;

namespace {

// A rotor turning steadily from phase 0, as its output shows it: the phase
// gains speed / rate each frame and wraps.
std::vector<float> steady(float speed, std::size_t frames) {
    std::vector<float> out(frames);
    double phase = 0.0;
    for (float& v : out) {
        phase += static_cast<double>(speed) / 48000.0;
        phase -= std::floor(phase);
        v = static_cast<float>(phase) * 10.0f;
    }
    return out;
}

}  // namespace

// The shipped default scenario: slow, fast at 2 s, stop at angle at 8 s.
TEST(Render, DefaultScenarioFollowsTheKnownProgressionAndParksAtTheStopAngles) {
    Workspace w;
    const fs::path csv = w.out() / "demo.csv";
    const fs::path wav = w.out() / "demo.wav";
    const Result r = w.run({"--script", DEFAULT_SCENARIO, "--csv", csv, "--wav", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<CsvRow> rows = readCsv(csv);

    // Slow until the event, exactly as a steady rotor from phase 0.
    ASSERT_GT(rows.size(), 96000u);
    const std::vector<float> slowHorn = steady(0.8f, 96000);
    const std::vector<float> slowDrum = steady(0.67f, 96000);
    for (std::size_t f = 0; f < 96000; ++f) {
        ASSERT_EQ(rows[f].frame, static_cast<long long>(f));
        ASSERT_EQ(rows[f].angle[0], slowHorn[f]) << f;
        ASSERT_EQ(rows[f].angle[1], slowDrum[f]) << f;
    }
    auto at = [&](double t) { return rows[static_cast<std::size_t>(t * 48000.0)]; };
    EXPECT_NEAR(at(1.0).hz[0], 0.8, 1e-4);
    EXPECT_NEAR(at(1.0).hz[1], 0.67, 1e-4);
    // Linear ramps at fastSpeed / accelTime: 5.58 Hz/s for the horn, 0.95 for the drum.
    EXPECT_NEAR(at(2.5).hz[0], 0.8 + 0.5 * 6.7 / 1.2, 1e-3);
    EXPECT_NEAR(at(4.0).hz[1], 0.67 + 2.0 * 5.7 / 6.0, 1e-3);
    EXPECT_NEAR(at(5.0).hz[0], 6.7, 1e-4);
    EXPECT_NEAR(at(7.9).hz[1], 5.7, 1e-4);
    // Parked: horn at 90 degrees, drum at 180, exactly, to the last frame.
    EXPECT_EQ(rows.back().angle[0], 2.5f);
    EXPECT_EQ(rows.back().angle[1], 5.0f);
    EXPECT_EQ(rows.back().hz[0], 0.0);
    EXPECT_EQ(rows.back().hz[1], 0.0);

    // Ramp times: (fast - slow) / fast x accelTime, to about a millisecond.
    EXPECT_NEAR(reported(r.out, R"(horn  reaches 6\.7 Hz after ([0-9.]+) s)"), 50723.0 / 48000.0,
                0.002);
    EXPECT_NEAR(reported(r.out, R"(drum  reaches 5\.7 Hz after ([0-9.]+) s)"),
                (5.7 - 0.67) / 5.7 * 6.0, 0.002);
    // Stop runs: braking time plus at most one extra turn at fast speed.
    const double horn = reported(r.out, R"(horn  at rest after ([0-9.]+) s, at 90\.0 degrees)");
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 180\.0 degrees)");
    EXPECT_GE(horn, 1.8);
    EXPECT_LE(horn, 1.8 + 1.0 / 6.7);
    EXPECT_GE(drum, 7.0);
    EXPECT_LE(drum, 7.0 + 1.0 / 5.7);
    // Rendered to 1.5 s after the last rest, to the frame.
    EXPECT_NEAR(static_cast<double>(rows.size()) / 48000.0, 8.0 + drum + 1.5, 0.001);
    // One number format per column: no exponents.
    EXPECT_EQ(slurp(csv).find_first_of("eE", 40), std::string::npos);

    // The WAV holds the same outputs, as -1..1 per turn.
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(rows.size()));
    std::vector<float> samples(2 * rows.size());
    ASSERT_EQ(sf_readf_float(sf, samples.data(), info.frames), info.frames);
    sf_close(sf);
    for (std::size_t f = 0; f < rows.size(); ++f) {
        ASSERT_EQ(samples[2 * f], rows[f].angle[0] / 5.0f - 1.0f) << f;
        ASSERT_EQ(samples[2 * f + 1], rows[f].angle[1] / 5.0f - 1.0f) << f;
    }
    EXPECT_NE(r.out.find("wav: angles as -1..1 per turn"), std::string::npos) << r.out;
}

TEST(Render, EventsTakeEffectOnTheirOwnFrameWhateverTheBlockSize) {
    // Frames 485, 24000 and 30001: inside blocks of 256 and of 1000.
    Workspace w;
    std::string first;
    for (const char* block : {"1", "256", "1000"}) {
        const fs::path csv = w.out() / (std::string("b") + block + ".csv");
        const Result r =
            w.run({"--block", block, "--at", "0.0101", "speed=2", "--at", "0.5", "hornAccel=0.2",
                   "--at", "0.625021", "speed=0", "--seconds", "2", "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = slurp(csv);
        if (first.empty()) first = text;
        EXPECT_TRUE(text == first) << "blocks of " << block << " differ from single frames";
    }
}

TEST(Render, DefaultLengthWaitsForALongStopAtAngle) {
    // Drum at 10 Hz braking over 20 s: about 100 turns before it rests.
    Workspace w;
    const fs::path csv = w.out() / "long.csv";
    const Result r = w.run({"--set", "speed=2", "--set", "drumFast=10", "--set", "drumBrake=20",
                            "--set", "drumStopAngle=45", "--at", "1", "speed=0", "--at", "1",
                            "stopMode=1", "--csv", csv, "--rate", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 45\.0 degrees)");
    EXPECT_GE(drum, 20.0);
    EXPECT_LE(drum, 20.0 + 1.0 / 10.0);
    EXPECT_EQ(readCsv(csv).back().angle[1], 1.25f);
}

// A gnuplot that fails after the CSV is complete, or draws a picture that does
// not end as its format ends and exits with 0 all the same.
TEST(Render, FailedRenderLeavesNoFileAndKeepsTheOldOne) {
    const struct {
        const char* picture;
        const char* gnuplot;
        const char* message;
    } cases[] = {
        {"pic.png", "echo 'cannot draw today' >&2\nexit 1", "cannot draw today"},
        {"pic.png", "cat >/dev/null\nprintf '\\211PNG\\r\\n\\032\\n'", "failed to draw"},
        {"pic.svg", "cat >/dev/null\nprintf '<?xml version=\"1.0\"?>\\n<svg>\\n'",
         "failed to draw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gnuplot);
        Workspace w;
        const fs::path csv = w.out() / "keep.csv";
        std::ofstream(csv) << "old\n";
        w.file("gnuplot", std::string("#!/bin/sh\n") + c.gnuplot + "\n", true);
        const Result r = w.run({"--seconds", "0.5", "--csv", csv, "--plot", w.out() / c.picture},
                               {{"PATH", w.aux().string() + ":/usr/bin:/bin"}});
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(w.outFiles(), std::vector<std::string>{"keep.csv"});
        EXPECT_EQ(slurp(csv), "old\n");
    }
}

namespace {

// The sizes of the files in `folder` that process `pid` holds open, unnamed
// ones too: /proc shows those as "folder/#inode (deleted)".
std::vector<off_t> openIn(pid_t pid, const fs::path& folder) {
    std::vector<off_t> sizes;
    std::error_code e;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(fds, e), end; !e && it != end; it.increment(e)) {
        std::error_code gone;
        const fs::path to = fs::read_symlink(it->path(), gone);
        struct stat st {};
        if (!gone && to.parent_path() == folder && stat(it->path().c_str(), &st) == 0)
            sizes.push_back(st.st_size);
    }
    return sizes;
}

// Waits until the tool `pid` has every output of `count` open in `folder` and
// has written a megabyte into one: well into the render.
bool caughtInTheMiddle(pid_t pid, const fs::path& folder, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<off_t> sizes = openIn(pid, folder);
        if (sizes.size() == count && *std::max_element(sizes.begin(), sizes.end()) > (1 << 20))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

// Interrupted, the tool ends as the shell expects; killed, it has no say, and
// the files it was writing had no name yet. Either way the folder is as it was.
TEST(Render, InterruptedOrKilledRenderLeavesNoFileAndKeepsTheOldOne) {
    const struct {
        int signal;
        int status;  // 128 + the signal's number
        bool message;
    } cases[] = {{SIGINT, 130, true}, {SIGTERM, 143, true}, {SIGKILL, 137, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        Workspace w;
        w.file("gnuplot", capturingGnuplot, true);
        std::ofstream(w.out() / "long.csv") << "old\n";
        // An hour at 1 kHz: long enough to be caught in the middle.
        const pid_t pid =
            w.start({"--rate", "1000", "--seconds", "3600", "--csv", w.out() / "long.csv", "--wav",
                     w.out() / "long.wav", "--plot", w.out() / "long.png"},
                    {{"PATH", w.aux().string() + ":/usr/bin:/bin"}});
        const bool caught = caughtInTheMiddle(pid, fs::canonical(w.out()), 3);
        kill(pid, c.signal);
        const Result r = w.finish(pid);
        ASSERT_TRUE(caught) << "the outputs were never open together in " << w.out();
        EXPECT_EQ(WIFEXITED(r.wait), c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find("interrupted") != std::string::npos, c.message) << r.err;
        EXPECT_EQ(w.outFiles(), std::vector<std::string>{"long.csv"});
        EXPECT_EQ(slurp(w.out() / "long.csv"), "old\n");
    }
}

TEST(Render, PlotFormatFollowsTheExtension) {
    if (runProgram({"gnuplot", "--version"}) != 0) GTEST_SKIP() << "gnuplot is not installed";
    Workspace w;
    // A quote in the name reaches gnuplot nowhere.
    const struct {
        const char* name;
        std::string magic;
    } cases[] = {{"it's a plot.png", std::string("\x89PNG\r\n\x1a\n", 8)}, {"plot.SVG", "<?xml"}};
    for (const auto& c : cases) {
        const fs::path plot = w.out() / c.name;
        const Result r = w.run({"--script", DEFAULT_SCENARIO, "--plot", plot});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string data = slurp(plot);
        ASSERT_GT(data.size(), 10000u) << c.name;
        EXPECT_EQ(data.substr(0, c.magic.size()), c.magic) << c.name;
    }
}

TEST(Render, PlotWithoutGnuplotIsAClearErrorBeforeAnythingIsWritten) {
    Workspace w;
    const Result r =
        w.run({"--seconds", "0.5", "--csv", w.out() / "a.csv", "--plot", w.out() / "a.png"},
              {{"PATH", w.aux().string()}});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("--plot needs gnuplot, which is not in PATH"), std::string::npos) << r.err;
    // What to install, in the words of the user's system, not of our source tree.
    EXPECT_NE(r.err.find("apt install " VORTALIX_GNUPLOT_PACKAGE), std::string::npos) << r.err;
    EXPECT_TRUE(w.outFiles().empty());
}

TEST(Render, DefaultLengthAndSummaryAreTheSameWhateverTheBlockSize) {
    Workspace w;
    // At 1000 Hz a block of 65536 frames is over a minute.
    for (const char* rate : {"48000", "1000"}) {
        std::string first;
        std::string summary;
        for (const char* block : {"64", "256", "65536", "1"}) {
            const fs::path csv = w.out() / "len.csv";
            const Result r = w.run(
                {"--script", DEFAULT_SCENARIO, "--rate", rate, "--block", block, "--csv", csv});
            ASSERT_EQ(r.status, 0) << r.err;
            std::smatch m;
            const std::string head = r.out.substr(0, r.out.find('\n'));
            ASSERT_TRUE(std::regex_search(head, m, std::regex(R"(\((\d+) frames)"))) << head;
            if (first.empty()) first = m[1];
            EXPECT_EQ(m[1], first) << rate << " Hz, blocks of " << block;
            EXPECT_EQ(std::to_string(readCsv(csv).size()), first)
                << rate << " Hz, blocks of " << block;
            // Every outcome found on the same frame, however the frames came.
            const std::string text =
                std::regex_replace(r.out, std::regex("blocks of \\d+"), "blocks of N");
            if (summary.empty()) summary = text;
            EXPECT_EQ(text, summary) << rate << " Hz, blocks of " << block;
        }
    }
}
