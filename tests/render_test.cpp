// vortalix-render as a user runs it: the built tool in a child process, its
// exit status, messages and files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Two folders per test: `out` holds only what the tool writes, `aux` the
// scripts, captured streams and stand-in programs the test makes.
class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/vortalix-render-test-XXXXXX";
        root_ = mkdtemp(name);
        fs::create_directory(out());
        fs::create_directory(aux());
    }
    ~Workspace() { fs::remove_all(root_); }
    fs::path out() const { return root_ / "out"; }
    fs::path aux() const { return root_ / "aux"; }

    fs::path file(const std::string& name, const std::string& text, bool executable = false) const {
        const fs::path p = aux() / name;
        std::ofstream(p) << text;
        if (executable) fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    std::vector<std::string> outFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename());
        return names;
    }

    // Starts the tool with the build's bundle as the whole search path.
    pid_t start(const std::vector<std::string>& args, const Env& env = {}) const {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("LV2_PATH", VORTALIX_LV2_DIR, 1);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            if (!freopen((aux() / "stdout").c_str(), "w", stdout) ||
                !freopen((aux() / "stderr").c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> argv{const_cast<char*>(RENDER_TOOL)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RENDER_TOOL, argv.data());
            _exit(127);
        }
        return pid;
    }
    Result finish(pid_t pid) const {
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(aux() / "stdout"),
                slurp(aux() / "stderr")};
    }
    Result run(const std::vector<std::string>& args, const Env& env = {}) const {
        return finish(start(args, env));
    }

private:
    fs::path root_;
};

struct CsvRow {
    long long frame;
    double time;
    float angle[2];
    double hz[2];
};

std::vector<CsvRow> readCsv(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "frame,time,horn,drum,hornHz,drumHz");
    std::vector<CsvRow> rows;
    while (std::getline(f, line)) {
        CsvRow r{};
        char* s = line.data();
        r.frame = std::strtoll(s, &s, 10);
        r.time = std::strtod(s + 1, &s);
        r.angle[0] = std::strtof(s + 1, &s);
        r.angle[1] = std::strtof(s + 1, &s);
        r.hz[0] = std::strtod(s + 1, &s);
        r.hz[1] = std::strtod(s + 1, &s);
        rows.push_back(r);
    }
    return rows;
}

// The seconds a summary line reports: "<rotor>  reaches ... after X s" or
// "<rotor>  at rest after X s, at Y degrees".
double reported(const std::string& summary, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(summary, m, std::regex(pattern))) {
        ADD_FAILURE() << "no '" << pattern << "' in:\n" << summary;
        return NAN;
    }
    return std::stod(m[1]);
}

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

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    std::vector<std::string> message;
};

TEST(RenderArguments, BadInputIsRefusedWithItsReasonAndWritesNothing) {
    Workspace w;
    const std::string badSymbol = w.file("symbol.txt", "2 speed=2\n# a comment\n3 speeed=1\n");
    const std::string badTime = w.file("time.txt", "0 speed=2  # trailing comment\n-1 speed=0\n");
    const std::string noValue = w.file("novalue.txt", "\n4\n");
    const std::string missing = (w.aux() / "missing.txt").string();
    const BadInput cases[] = {
        {"unknown symbol", {"--set", "hornFst=7"}, {}, 2,
         {"unknown control 'hornFst'", "speed, hornSlow, hornFast", "rampCurve"}},
        {"value not a number", {"--set", "hornFast=fast"}, {}, 2, {"'fast'", "hornFast", "not a number"}},
        {"value NaN", {"--at", "1", "speed=nan"}, {}, 2, {"'nan'", "not a number"}},
        {"no value", {"--at", "2", "speed"}, {}, 2, {"--at 2", "symbol=value"}},
        {"negative time", {"--at", "-0.5", "speed=2"}, {}, 2, {"-0.5", "negative"}},
        {"time not a number", {"--at", "nan", "speed=2"}, {}, 2, {"'nan'", "not a number"}},
        {"time with unit", {"--at", "2s", "speed=2"}, {}, 2, {"'2s'", "not a number"}},
        {"rate too low", {"--rate", "999"}, {}, 2, {"--rate 999", "1000 to 768000"}},
        {"rate too high", {"--rate", "800000"}, {}, 2, {"--rate 800000", "1000 to 768000"}},
        {"block zero", {"--block", "0"}, {}, 2, {"--block 0", "1 to 65536"}},
        {"block too large", {"--block", "65537"}, {}, 2, {"--block 65537", "1 to 65536"}},
        {"block fractional", {"--block", "2.5"}, {}, 2, {"--block 2.5", "whole number"}},
        {"length zero", {"--seconds", "0"}, {}, 2, {"--seconds 0"}},
        {"script missing", {"--script", missing}, {}, 2, {"cannot read script", "missing.txt", "No such file"}},
        {"script bad symbol", {"--script", badSymbol}, {}, 2, {"symbol.txt line 3", "unknown control 'speeed'"}},
        {"script bad time", {"--script", badTime}, {}, 2, {"time.txt line 2", "negative"}},
        {"script time only", {"--script", noValue}, {}, 2, {"novalue.txt line 2", "symbol=value"}},
        {"unknown option", {"--frobnicate"}, {}, 2, {"unknown option '--frobnicate'"}},
        {"option without value", {"--rate"}, {}, 2, {"--rate needs a value"}},
        {"one file twice", {"--wav", (w.out() / "out.csv").string()}, {}, 2, {"two outputs", "out.csv"}},
        {"plugin not found", {}, {{"LV2_PATH", "/nonexistent/lv2"}}, 3,
         {"/plugins/vortalix not found", "/nonexistent/lv2"}},
    };
    for (const BadInput& c : cases) {
        std::vector<std::string> args{"--csv", (w.out() / "out.csv").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = w.run(args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& m : c.message) EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(w.outFiles().empty()) << c.name;
    }
}

TEST(RenderArguments, OutOfRangeValueIsPassedOnWithAWarningOfTheClamp) {
    Workspace w;
    const fs::path csv = w.out() / "clamp.csv";
    const Result r = w.run({"--set", "speed=2", "--set", "hornFast=20", "--seconds", "0.1", "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("hornFast=20 is above its maximum 16; the plugin will clamp it to 16"), std::string::npos)
        << r.err;
    // Activated at fast: the horn turns at the clamped 16 Hz from the start.
    const std::vector<CsvRow> rows = readCsv(csv);
    ASSERT_EQ(rows.size(), 4800u);
    EXPECT_NEAR(rows[2400].hz[0], 16.0, 1e-4);
    EXPECT_NEAR(rows[2400].hz[1], 5.7, 1e-4);
}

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
    EXPECT_NEAR(reported(r.out, R"(horn  reaches 6\.7 Hz after ([0-9.]+) s)"), 50723.0 / 48000.0, 0.002);
    EXPECT_NEAR(reported(r.out, R"(drum  reaches 5\.7 Hz after ([0-9.]+) s)"), (5.7 - 0.67) / 5.7 * 6.0, 0.002);
    // Stop runs: braking time plus at most one extra turn at fast speed.
    const double horn = reported(r.out, R"(horn  at rest after ([0-9.]+) s, at 90\.0 degrees)");
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 180\.0 degrees)");
    EXPECT_GE(horn, 1.8);
    EXPECT_LE(horn, 1.8 + 1.0 / 6.7);
    EXPECT_GE(drum, 7.0);
    EXPECT_LE(drum, 7.0 + 1.0 / 5.7);
    // Rendered until both have been still for half a second, then one second more.
    EXPECT_NEAR(static_cast<double>(rows.size()) / 48000.0, 8.0 + drum + 1.5, 0.01);

    // The WAV holds the same outputs.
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
        ASSERT_EQ(samples[2 * f], rows[f].angle[0]) << f;
        ASSERT_EQ(samples[2 * f + 1], rows[f].angle[1]) << f;
    }
}

TEST(Render, EventsTakeEffectOnTheirOwnFrameWhateverTheBlockSize) {
    // Frames 485, 24000 and 30001: inside blocks of 256 and of 1000.
    Workspace w;
    std::string first;
    for (const char* block : {"1", "256", "1000"}) {
        const fs::path csv = w.out() / (std::string("b") + block + ".csv");
        const Result r = w.run({"--block", block, "--at", "0.0101", "speed=2", "--at", "0.5", "hornAccel=0.2",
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
    const Result r = w.run({"--set", "speed=2", "--set", "drumFast=10", "--set", "drumBrake=20", "--set",
                            "drumStopAngle=45", "--at", "1", "speed=0", "--at", "1", "stopMode=1", "--csv", csv,
                            "--rate", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 45\.0 degrees)");
    EXPECT_GE(drum, 20.0);
    EXPECT_LE(drum, 20.0 + 1.0 / 10.0);
    EXPECT_EQ(readCsv(csv).back().angle[1], 1.25f);
}

TEST(Render, FailedRenderLeavesNoFileAndKeepsTheOldOne) {
    Workspace w;
    const fs::path csv = w.out() / "keep.csv";
    std::ofstream(csv) << "old\n";
    // A gnuplot that fails after the CSV is complete.
    w.file("gnuplot", "#!/bin/sh\necho 'cannot draw today' >&2\nexit 1\n", true);
    const Result r = w.run({"--seconds", "0.5", "--csv", csv, "--plot", w.out() / "pic.png"},
                           {{"PATH", w.aux().string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot draw today"), std::string::npos) << r.err;
    EXPECT_EQ(w.outFiles(), std::vector<std::string>{"keep.csv"});
    EXPECT_EQ(slurp(csv), "old\n");
}

TEST(Render, InterruptedRenderLeavesNoFile) {
    Workspace w;
    // An hour at 1 kHz: long enough to be caught in the middle.
    const pid_t pid = w.start({"--rate", "1000", "--seconds", "3600", "--csv", w.out() / "long.csv"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.outFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(w.outFiles().empty()) << "no temporary file appeared";
    kill(pid, SIGINT);
    const Result r = w.finish(pid);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_TRUE(w.outFiles().empty());
}

TEST(Render, PlotIsAPng) {
    if (system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    Workspace w;
    const fs::path png = w.out() / "it's a plot.png";  // a quote in the name reaches gnuplot nowhere
    const Result r = w.run({"--script", DEFAULT_SCENARIO, "--plot", png});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = slurp(png);
    ASSERT_GT(data.size(), 10000u);
    EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(Render, PlotWithoutGnuplotIsAClearErrorBeforeAnythingIsWritten) {
    Workspace w;
    const Result r = w.run({"--seconds", "0.5", "--csv", w.out() / "a.csv", "--plot", w.out() / "a.png"},
                           {{"PATH", w.aux().string()}});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("--plot needs gnuplot, which is not in PATH"), std::string::npos) << r.err;
    EXPECT_TRUE(w.outFiles().empty());
}
