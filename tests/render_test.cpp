// vortalix-render as a user runs it: the built tool in a child process, its
// exit status, messages and files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Gives the bytes as they are on disk, so it serves pictures as well as text. A file that cannot
// be opened gives an empty string, not an error.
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
        // mkdtemp overwrites the six X's in place, so the name has to be a writable array and not
        // a pointer to a literal.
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
        // The temporary stream closes at the end of the statement, so the text is complete on disk
        // before the mode changes or anything executes the file.
        std::ofstream(p) << text;
        if (executable) fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // Subfolders and leftover temporary files are listed too, which is how tests notice a file
    // that should be gone. The order is the directory's own, so comparisons in these tests expect
    // one name or none.
    std::vector<std::string> outFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename());
        return names;
    }

    // Starts the tool with the build's bundle as the whole search path.
    pid_t start(const std::vector<std::string>& args, const Env& env = {}) const {
        // From here two processes run: the child sets up its environment and streams and becomes
        // the tool, the parent returns with the pid. finish then reaps the child.
        const pid_t pid = fork();
        if (pid == 0) {
            // Set before the caller's env, so a test can replace it, as the plugin-not-found case
            // does.
            setenv("LV2_PATH", VORTALIX_LV2_DIR, 1);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            // The tool inherits the reopened streams through execv. Mode w empties the files
            // first, so a second run in the same workspace shows only its own output.
            if (!freopen((aux() / "stdout").c_str(), "w", stdout) ||
                !freopen((aux() / "stderr").c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> argv{const_cast<char*>(RENDER_TOOL)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // On success execv does not return. After a failure _exit leaves with 127, without
            // running the test program's exit handlers or flushing buffers copied by fork.
            execv(RENDER_TOOL, argv.data());
            _exit(127);
        }
        return pid;
    }
    Result finish(pid_t pid) const {
        int status = 0;
        waitpid(pid, &status, 0);
        // A tool that exits with 130 and one killed by SIGINT (128 + 2) look the same here, so a
        // test that must tell them apart also checks the message.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                slurp(aux() / "stdout"), slurp(aux() / "stderr")};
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
    // Index 0 is the horn, 1 the drum. A turn spans 10, so 2.5 is 90 degrees and 5 is 180.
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
        // Each conversion leaves s on the comma that stopped it, and the next starts at s + 1.
        // From "480,0.01," the first takes 480 and the second 0.01.
        r.frame = std::strtoll(s, &s, 10);
        r.time = std::strtod(s + 1, &s);
        // Read as float, so that tests can ask for equality with float values; a double would keep
        // the rounding of the decimal text.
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
        // NaN makes the caller's EXPECT_NEAR, EXPECT_GE and EXPECT_LE fail as well, so a missing
        // line cannot pass for a value.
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
        // The step comes before the output, so frame 0 already shows one step: at 0.8 Hz, 0.8 /
        // 48000 of a turn, about 0.000167 on the scale of 10. speed is widened from float and
        // keeps its float rounding.
        phase += static_cast<double>(speed) / 48000.0;
        phase -= std::floor(phase);
        // Rounded to float first, scaled afterwards. The caller compares for equality, and scaling
        // in double before the cast could change the last bit.
        v = static_cast<float>(phase) * 10.0f;
    }
    return out;
}

}  // namespace

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    Env env;
    // 2 for arguments or scripts the tool refuses, 3 when the plugin is not found.
    int status;
    std::vector<std::string> message;
};

TEST(RenderArguments, BadInputIsRefusedWithItsReasonAndWritesNothing) {
    Workspace w;
    const std::string badSymbol = w.file("symbol.txt", "2 speed=2\n# a comment\n3 speeed=1\n");
    const std::string badTime = w.file("time.txt", "0 speed=2  # trailing comment\n-1 speed=0\n");
    const std::string noValue = w.file("novalue.txt", "\n4\n");
    const std::string missing = (w.aux() / "missing.txt").string();
    // Holds control bytes, among them a sequence that clears a terminal, and a byte that is not
    // valid UTF-8. The message must show them as escapes.
    const std::string binary = w.file("binary.txt", "1 speed=\x01\x1b[2J\xff\n");
    const BadInput cases[] = {
        {"unknown symbol",
         {"--set", "hornFst=7"},
         {},
         2,
         {"unknown control 'hornFst'", "speed, hornSlow, hornFast", "rampCurve"}},
        {"value not a number",
         {"--set", "hornFast=fast"},
         {},
         2,
         {"'fast'", "hornFast", "not a number"}},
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
        {"script missing",
         {"--script", missing},
         {},
         2,
         {"cannot read script", "missing.txt", "No such file"}},
        {"script bad symbol",
         {"--script", badSymbol},
         {},
         2,
         {"symbol.txt line 3", "unknown control 'speeed'"}},
        {"script bad time", {"--script", badTime}, {}, 2, {"time.txt line 2", "negative"}},
        {"script time only", {"--script", noValue}, {}, 2, {"novalue.txt line 2", "symbol=value"}},
        {"unknown option", {"--frobnicate"}, {}, 2, {"unknown option '--frobnicate'"}},
        {"option without value", {"--rate"}, {}, 2, {"--rate needs a sample rate"}},
        {"--at without its pair", {"--at", "1"}, {}, 2, {"--at needs TIME and SYMBOL=VALUE"}},
        {"script bytes shown escaped",
         {"--script", binary},
         {},
         2,
         {"\\x01\\x1b[2J\\xff", "not a number"}},
        {"fractional rate for a WAV",
         {"--rate", "44100.5", "--wav", (w.out() / "a.wav").string()},
         {},
         2,
         {"--rate 44100.5", "whole number of hertz"}},
        {"picture format unknown",
         {"--plot", (w.out() / "a.jpg").string()},
         {},
         2,
         {"a.jpg", ".png or .svg"}},
        {"picture to standard output", {"--plot", "-"}, {}, 2, {"--plot", ".png or .svg"}},
        {"WAV values unknown",
         {"--wav-values", "loud"},
         {},
         2,
         {"--wav-values loud", "bipolar, turns or raw"}},
        {"CSV row step zero", {"--csv-every", "0"}, {}, 2, {"--csv-every 0", "whole number"}},
        {"CSV too large", {"--seconds", "86400"}, {}, 2, {"GB", "--csv-every", "--large-csv"}},
        {"WAV too large",
         {"--seconds", "86400", "--csv-every", "48000", "--wav", (w.out() / "a.wav").string()},
         {},
         2,
         {"4 GB a WAV file holds"}},
        {"unknown preset",
         {"--preset", "Loud"},
         {},
         2,
         {"no such preset", "'Default'", "'Stop at angle'"}},
        {"one file twice",
         {"--wav", (w.out() / "out.csv").string()},
         {},
         2,
         {"same file", "out.csv"}},
        {"plugin not found",
         {},
         {{"LV2_PATH", "/nonexistent/lv2"}},
         3,
         {"/plugins/vortalix not found", "/nonexistent/lv2"}},
    };
    // The cases share one workspace, so a file left behind by one also fails those after it.
    for (const BadInput& c : cases) {
        // Asking for a CSV gives each case something it could wrongly write. Some cases build on
        // it: "one file twice" names out.csv again, and "CSV too large" asks for 86400 x 48000
        // rows. "WAV too large" thins the CSV to 86400 rows, so that the WAV's 86400 x 48000 x 8
        // bytes, about 33 GB, are what is refused.
        std::vector<std::string> args{"--csv", (w.out() / "out.csv").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = w.run(args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& m : c.message)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
        // Of the bytes below 0x20 only the newline may appear. Without the cast, a byte from 0x80
        // up would be negative where char is signed, and fail.
        for (char ch : r.err)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << c.name;
        EXPECT_TRUE(w.outFiles().empty()) << c.name;
    }
}

TEST(RenderArguments, OutOfRangeValueIsPassedOnWithAWarningOfTheClamp) {
    Workspace w;
    const fs::path csv = w.out() / "clamp.csv";
    const Result r =
        w.run({"--set", "speed=2", "--set", "hornFast=1e300", "--seconds", "0.1", "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    // The value as typed, not what a float makes of it (inf).
    EXPECT_NE(r.err.find("hornFast=1e300 is above its maximum 16; the plugin will clamp it to 16"),
              std::string::npos)
        << r.err;
    // Activated at fast: the horn turns at the clamped 16 Hz from the start.
    const std::vector<CsvRow> rows = readCsv(csv);
    // 0.1 s at 48000 Hz. Fatal, because rows[2400], the middle of the render, is read next.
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
    // 2 s x 48000 is frame 96000, the event's own, so frames 0 to 95999 must still be slow.
    const std::vector<float> slowHorn = steady(0.8f, 96000);
    const std::vector<float> slowDrum = steady(0.67f, 96000);
    for (std::size_t f = 0; f < 96000; ++f) {
        ASSERT_EQ(rows[f].frame, static_cast<long long>(f));
        // Equality, not closeness: the CSV's decimals have to read back as the very same float,
        // and a phase one step off would show at once.
        ASSERT_EQ(rows[f].angle[0], slowHorn[f]) << f;
        ASSERT_EQ(rows[f].angle[1], slowDrum[f]) << f;
    }
    auto at = [&](double t) { return rows[static_cast<std::size_t>(t * 48000.0)]; };
    EXPECT_NEAR(at(1.0).hz[0], 0.8, 1e-4);
    EXPECT_NEAR(at(1.0).hz[1], 0.67, 1e-4);
    // Linear ramps at fastSpeed / accelTime: 5.58 Hz/s for the horn, 0.95 for the drum.
    EXPECT_NEAR(at(2.5).hz[0], 0.8 + 0.5 * 6.7 / 1.2, 1e-3);
    EXPECT_NEAR(at(4.0).hz[1], 0.67 + 2.0 * 5.7 / 6.0, 1e-3);
    // Settled by then: the horn arrives about 1.06 s after the event, at 3.06 s, and the drum
    // after 5.29 s, at 7.29 s, ahead of the stop at 8 s.
    EXPECT_NEAR(at(5.0).hz[0], 6.7, 1e-4);
    EXPECT_NEAR(at(7.9).hz[1], 5.7, 1e-4);
    // Parked: horn at 90 degrees, drum at 180, exactly, to the last frame.
    EXPECT_EQ(rows.back().angle[0], 2.5f);
    // 180 / 360 x 10 is 5, and 90 degrees gives 2.5; both are exact in a float.
    EXPECT_EQ(rows.back().angle[1], 5.0f);
    EXPECT_EQ(rows.back().hz[0], 0.0);
    EXPECT_EQ(rows.back().hz[1], 0.0);

    // Ramp times: (fast - slow) / fast x accelTime, to about a millisecond.
    EXPECT_NEAR(reported(r.out, R"(horn  reaches 6\.7 Hz after ([0-9.]+) s)"), 50723.0 / 48000.0,
                0.002);
    // The drum takes 5.03 / 5.7 x 6 = 5.295 s. For the horn, 5.9 / 6.7 x 1.2 s is 50722.4 frames,
    // rounded up to the 50723 above.
    EXPECT_NEAR(reported(r.out, R"(drum  reaches 5\.7 Hz after ([0-9.]+) s)"),
                (5.7 - 0.67) / 5.7 * 6.0, 0.002);
    // Stop runs: braking time plus at most one extra turn at fast speed.
    const double horn = reported(r.out, R"(horn  at rest after ([0-9.]+) s, at 90\.0 degrees)");
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 180\.0 degrees)");
    // Braking takes 1.8 s for the horn and 7 s for the drum. Turning on to the stop angle may add
    // up to 1 / 6.7 = 0.149 s and 1 / 5.7 = 0.175 s.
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
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // braces on info; the header fills in the rest.
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(rows.size()));
    std::vector<float> samples(2 * rows.size());
    // sf_readf_float counts frames, not samples. The channels come interleaved, so the buffer
    // needs two floats a frame.
    ASSERT_EQ(sf_readf_float(sf, samples.data(), info.frames), info.frames);
    sf_close(sf);
    for (std::size_t f = 0; f < rows.size(); ++f) {
        // Computed in float, since equality is asked for: the horn parked at 2.5 gives -0.5, the
        // drum at 5 gives 0.
        ASSERT_EQ(samples[2 * f], rows[f].angle[0] / 5.0f - 1.0f) << f;
        ASSERT_EQ(samples[2 * f + 1], rows[f].angle[1] / 5.0f - 1.0f) << f;
    }
    EXPECT_NE(r.out.find("wav: angles as -1..1 per turn"), std::string::npos) << r.out;
}

TEST(Render, EventsTakeEffectOnTheirOwnFrameWhateverTheBlockSize) {
    // Frames 485, 24000 and 30001: inside blocks of 256 and of 1000.
    Workspace w;
    std::string first;
    // In blocks of 1 an event cannot fall inside a block, so that run comes first and is the
    // measure for the others. In blocks of 256, frame 485 lies 229 frames into the second block;
    // moving it to a block's start would put it at 256 or 512.
    for (const char* block : {"1", "256", "1000"}) {
        const fs::path csv = w.out() / (std::string("b") + block + ".csv");
        const Result r =
            w.run({"--block", block, "--at", "0.0101", "speed=2", "--at", "0.5", "hornAccel=0.2",
                   "--at", "0.625021", "speed=0", "--seconds", "2", "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = slurp(csv);
        if (first.empty()) first = text;
        // EXPECT_TRUE keeps a failure short; EXPECT_EQ would print from both texts, which have
        // 96000 rows each.
        EXPECT_TRUE(text == first) << "blocks of " << block << " differ from single frames";
    }
}

TEST(Render, DefaultLengthWaitsForALongStopAtAngle) {
    // Drum at 10 Hz braking over 20 s: about 100 turns before it rests.
    Workspace w;
    const fs::path csv = w.out() / "long.csv";
    // Speed and stop mode change at the same moment, 1 s. No --seconds is given, so the tool has
    // to find the length itself, and 8000 Hz keeps the CSV small.
    const Result r = w.run({"--set", "speed=2", "--set", "drumFast=10", "--set", "drumBrake=20",
                            "--set", "drumStopAngle=45", "--at", "1", "speed=0", "--at", "1",
                            "stopMode=1", "--csv", csv, "--rate", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double drum = reported(r.out, R"(drum  at rest after ([0-9.]+) s, at 45\.0 degrees)");
    EXPECT_GE(drum, 20.0);
    EXPECT_LE(drum, 20.0 + 1.0 / 10.0);
    // The last row shows that the render went on until the drum rested: 45 / 360 x 10 = 1.25,
    // exact in a float.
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
    // Neither pic.png nor a temporary file may be left, though the CSV itself was finished.
    EXPECT_EQ(w.outFiles(), std::vector<std::string>{"keep.csv"});
    EXPECT_EQ(slurp(csv), "old\n");
}

TEST(Render, InterruptedRenderLeavesNoFile) {
    Workspace w;
    // An hour at 1 kHz: long enough to be caught in the middle.
    const pid_t pid =
        w.start({"--rate", "1000", "--seconds", "3600", "--csv", w.out() / "long.csv"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first entry in out shows that the tool has begun to write and has something to clean up.
    // The deadline turns a tool that never gets there into a failure instead of a hang.
    while (w.outFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(w.outFiles().empty()) << "no temporary file appeared";
    kill(pid, SIGINT);
    const Result r = w.finish(pid);
    // finish would give 130 for a tool killed by SIGINT too; the message checked next is what
    // shows that the tool handled the signal itself.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_TRUE(w.outFiles().empty());
}

TEST(Render, PlotFormatFollowsTheExtension) {
    if (system("command -v gnuplot >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gnuplot is not installed";
    Workspace w;
    // A quote in the name reaches gnuplot nowhere.
    const struct {
        const char* name;
        // The first bytes the picture must have. The capitals in plot.SVG show that the case of
        // the extension does not matter.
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
    // PATH was only aux, where no gnuplot was put. The tool still starts, because execv takes
    // RENDER_TOOL as a path and does not search PATH.
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("--plot needs gnuplot, which is not in PATH"), std::string::npos) << r.err;
    // What to install, in the words of the user's system, not of our source tree.
    EXPECT_NE(r.err.find("apt install " VORTALIX_GNUPLOT_PACKAGE), std::string::npos) << r.err;
    EXPECT_TRUE(w.outFiles().empty());
}

// Where each kind of output path leads: what the tool writes there, and what
// the path is afterwards.
struct PathCase {
    const char* name;
    // Prepares the workspace; returns the arguments naming the outputs.
    std::function<std::vector<std::string>(const Workspace&)> setup;
    int status;
    std::function<void(const Workspace&, const Result&)> check;
};

bool isCsv(const std::string& text) {
    // With position 0, rfind can match only at the start, so this tests a prefix without scanning
    // a long text. The "0," asks for a first row with frame 0.
    return text.rfind("frame,time,horn,drum,hornHz,drumHz\n0,", 0) == 0;
}

// Reads a FIFO or accepts one connection on a socket, in the background.
class Reader {
public:
    // The thread writes text_ through this, so the object has to stay where it is; with its own
    // destructor and a thread member it can be neither copied nor moved.
    explicit Reader(std::function<std::string()> read)
        : thread_([this, read] { text_ = read(); }) {}
    // Destroying a joinable std::thread ends the whole program, so it is joined here if text() was
    // not called. That waits until read returns.
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& text() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    // Has to stand ahead of thread_: members are built in this order, and the thread may assign to
    // the string at once.
    std::string text_;
    std::thread thread_;
};

TEST(RenderOutputs, EachKindOfPathIsWrittenAsItShouldBe) {
    // The FIFO and socket cases start it in setup and read it in check, by reference. Declared
    // before cases, it outlives their lambdas.
    std::unique_ptr<Reader> reader;
    const PathCase cases[] = {
        {"new file",
         [](const Workspace& w) {
             return std::vector<std::string>{"--csv", w.out() / "new.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             EXPECT_TRUE(isCsv(slurp(w.out() / "new.csv")));
             EXPECT_EQ(w.outFiles(),
                       std::vector<std::string>{"new.csv"});  // no temporary file left
         }},
        {"existing file keeps its mode",
         [](const Workspace& w) {
             std::ofstream(w.out() / "private.csv") << "old\n";
             // Set apart from the mode a new file usually gets, so that a replacement which did
             // not take over the old mode would show.
             chmod((w.out() / "private.csv").c_str(), 0600);
             return std::vector<std::string>{"--csv", w.out() / "private.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             struct stat st {};
             ASSERT_EQ(stat((w.out() / "private.csv").c_str(), &st), 0);
             // The mask drops the file type, which st_mode holds as well.
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_TRUE(isCsv(slurp(w.out() / "private.csv")));
         }},
        {"symlink: its target is replaced in its own folder",
         [](const Workspace& w) {
             fs::create_directory(w.out() / "real");
             std::ofstream(w.out() / "real" / "target.csv") << "old\n";
             fs::create_symlink("real/target.csv", w.out() / "link.csv");
             return std::vector<std::string>{"--csv", w.out() / "link.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             // A new file renamed over link.csv itself would leave a plain file here and the old
             // text in real/target.csv.
             EXPECT_TRUE(fs::is_symlink(w.out() / "link.csv"));
             EXPECT_TRUE(isCsv(slurp(w.out() / "real" / "target.csv")));
             EXPECT_EQ(
                 std::distance(fs::directory_iterator(w.out() / "real"), fs::directory_iterator()),
                 1);
         }},
        {"dangling symlink: its target is created",
         [](const Workspace& w) {
             fs::create_symlink("made.csv", w.out() / "dangling.csv");
             return std::vector<std::string>{"--csv", w.out() / "dangling.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             EXPECT_TRUE(fs::is_symlink(w.out() / "dangling.csv"));
             EXPECT_TRUE(isCsv(slurp(w.out() / "made.csv")));
         }},
        {"device node stays a device",
         [](const Workspace& w) {
             // A copy of /dev/null, so a fault cannot harm the real one.
             if (mknod((w.out() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 ADD_FAILURE() << "mknod: " << std::strerror(errno);
             return std::vector<std::string>{"--csv", w.out() / "null", "--wav", w.out() / "null2"};
         },
         0,
         [](const Workspace& w, const Result&) {
             EXPECT_TRUE(fs::is_character_file(w.out() / "null"));
             EXPECT_TRUE(fs::exists(w.out() / "null2"));  // a plain new file beside it
         }},
        {"FIFO is written through",
         [&reader](const Workspace& w) {
             const fs::path fifo = w.out() / "pipe.csv";
             mkfifo(fifo.c_str(), 0600);
             // Opening a FIFO for reading waits for a writer, so it is done in a thread, started
             // before the tool runs. mkfifo has to come first: with no node there, slurp would
             // return an empty text at once.
             reader = std::make_unique<Reader>([fifo] { return slurp(fifo); });
             return std::vector<std::string>{"--csv", fifo};
         },
         0,
         [&reader](const Workspace& w, const Result&) {
             EXPECT_TRUE(isCsv(reader->text()));
             EXPECT_TRUE(fs::is_fifo(w.out() / "pipe.csv"));
         }},
        {"socket is written through",
         [&reader](const Workspace& w) {
             const fs::path path = w.out() / "sock";
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
             // Listening already here, before the thread reaches accept, lets an early connection
             // queue instead of being refused.
             if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0)
                 ADD_FAILURE() << "socket: " << std::strerror(errno);
             reader = std::make_unique<Reader>([s] {
                 const int c = accept(s, nullptr, nullptr);
                 std::string text;
                 char buf[65536];
                 // One read may return any part of the stream, so pieces are gathered until the
                 // writer closes (0) or an error occurs.
                 for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                     text.append(buf, static_cast<std::size_t>(n));
                 close(c);
                 close(s);
                 return text;
             });
             return std::vector<std::string>{"--csv", path};
         },
         0,
         [&reader](const Workspace& w, const Result&) {
             EXPECT_TRUE(isCsv(reader->text()));
             EXPECT_TRUE(fs::is_socket(w.out() / "sock"));
         }},
        {"- is standard output, the summary then on standard error",
         [](const Workspace& w) {
             return std::vector<std::string>{"--csv", "-", "--wav", w.out() / "a.wav"};
         },
         0,
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(isCsv(r.out)) << r.out.substr(0, 200);
             EXPECT_NE(r.err.find("vortalix-render: 0.100 s"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find("wrote standard output"), std::string::npos) << r.err;
         }},
        {"/dev/stdout is standard output too",
         [](const Workspace&) {
             return std::vector<std::string>{"--csv", "/dev/stdout"};
         },
         0,
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(isCsv(r.out)) << r.out.substr(0, 200);
             EXPECT_NE(r.err.find("wrote /dev/stdout"), std::string::npos) << r.err;
         }},
        {"a device's write error is reported",
         [](const Workspace&) {
             // /dev/full can be opened but fails each write with ENOSPC, like a full disk.
             return std::vector<std::string>{"--wav", "/dev/full"};
         },
         4,
         [](const Workspace&, const Result& r) {
             EXPECT_NE(r.err.find("cannot write '/dev/full': No space left on device"),
                       std::string::npos)
                 << r.err;
             EXPECT_TRUE(fs::is_character_file("/dev/full"));
         }},
        {"WAV to standard output",
         [](const Workspace&) {
             return std::vector<std::string>{"--wav", "-"};
         },
         0,
         [](const Workspace&, const Result& r) {
             EXPECT_EQ(r.out.substr(0, 4), "RIFF");
             // The header, then 0.1 s of two float channels.
             EXPECT_EQ(r.out.size(), r.out.find("data") + 8 + 4800u * 8);
         }},
        {"one file in two spellings",
         [](const Workspace& w) {
             // sub has to exist for sub/.. to lead anywhere. x.csv does not exist yet, so there
             // are no files to compare: the two spellings must be resolved to one name.
             fs::create_directory(w.out() / "sub");
             return std::vector<std::string>{"--csv", w.out() / "x.csv", "--wav",
                                             (w.out() / "sub" / ".." / "." / "x.csv").string()};
         },
         2,
         [](const Workspace& w, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             EXPECT_EQ(w.outFiles(), std::vector<std::string>{"sub"});
         }},
        {"an existing file and a link to it",
         [](const Workspace& w) {
             std::ofstream(w.out() / "y.csv") << "old\n";
             // The link ends in .png, so the refusal comes from the shared file and not from the
             // extension.
             fs::create_symlink("y.csv", w.out() / "y.png");
             return std::vector<std::string>{"--csv", w.out() / "y.csv", "--plot",
                                             w.out() / "y.png"};
         },
         2,
         [](const Workspace& w, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             EXPECT_EQ(slurp(w.out() / "y.csv"), "old\n");
         }},
        {"- and /dev/stdout",
         [](const Workspace&) {
             return std::vector<std::string>{"--csv", "-", "--wav", "/dev/stdout"};
         },
         2,
         [](const Workspace&, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             EXPECT_TRUE(r.out.empty());
         }},
        {"no temporary file beside the target: says which and why",
         [](const Workspace&) {
             // /proc/version exists, but no file can be created in /proc, so making a temporary
             // one there fails.
             return std::vector<std::string>{"--csv", "/proc/version"};
         },
         4,
         [](const Workspace&, const Result& r) {
             EXPECT_NE(
                 r.err.find(
                     "cannot write '/proc/version': no temporary file can be made in '/proc/'"),
                 std::string::npos)
                 << r.err;
         }},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        std::vector<std::string> args{"--seconds", "0.1"};
        // Runs before the tool, since it makes the links, nodes and old files and starts the
        // reader.
        const std::vector<std::string> outputs = c.setup(w);
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Result r = w.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        c.check(w, r);
        // Joins a reader's thread while w still exists; the workspace is removed at the end of
        // this pass.
        reader.reset();
    }
}

TEST(RenderOutputs, CsvKeepsEveryNthFrame) {
    Workspace w;
    const fs::path all = w.out() / "all.csv";
    const fs::path some = w.out() / "some.csv";
    ASSERT_EQ(w.run({"--at", "0.1", "speed=2", "--seconds", "0.5", "--csv", all}).status, 0);
    const Result r =
        w.run({"--at", "0.1", "speed=2", "--seconds", "0.5", "--csv", some, "--csv-every", "480"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<CsvRow> full = readCsv(all);
    const std::vector<CsvRow> thin = readCsv(some);
    // 0.5 s x 48000 is 24000 frames, and every 480th gives 50 rows, frames 0 to 23520.
    ASSERT_EQ(thin.size(), 50u);
    for (std::size_t i = 0; i < thin.size(); ++i) {
        EXPECT_EQ(thin[i].frame, static_cast<long long>(480 * i));
        // The event at 0.1 s is frame 4800, row 10, so rows on both sides of it are compared.
        // Thinning may only leave rows out: the speed is the one at that frame, not a mean over
        // 480.
        EXPECT_EQ(thin[i].angle[0], full[480 * i].angle[0]);
        EXPECT_EQ(thin[i].hz[1], full[480 * i].hz[1]);
    }
    EXPECT_NE(r.out.find("csv: every 480 frames, 50 rows"), std::string::npos) << r.out;
}

TEST(RenderOutputs, WavValuesAsChosenInAHeaderSoxReadsWithoutAWarning) {
    Workspace w;
    const fs::path raw = w.out() / "raw.csv";
    ASSERT_EQ(w.run({"--seconds", "0.2", "--csv", raw}).status, 0);
    const std::vector<CsvRow> rows = readCsv(raw);
    const struct {
        const char* values;
        // Maps an output to the WAV's value, in float like the samples: 2.5 becomes -0.5 as
        // bipolar, 0.25 as turns and stays 2.5 as raw.
        float (*expected)(float);
    } cases[] = {
        {"bipolar", [](float a) { return a / 5.0f - 1.0f; }},
        {"turns", [](float a) { return a / 10.0f; }},
        {"raw", [](float a) { return a; }},
    };
    // sox is what a user opens such a file with; scripts/deps.sh installs it.
    ASSERT_EQ(system("command -v sox >/dev/null 2>&1"), 0) << "sox is not installed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const fs::path wav = w.out() / (std::string(c.values) + ".wav");
        const Result r = w.run({"--seconds", "0.2", "--wav", wav, "--wav-values", c.values});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        std::vector<float> samples(2 * static_cast<std::size_t>(info.frames));
        ASSERT_EQ(sf_readf_float(sf, samples.data(), info.frames),
                  static_cast<sf_count_t>(rows.size()));
        // The file says what it holds.
        const char* comment = sf_get_string(sf, SF_STR_COMMENT);
        ASSERT_NE(comment, nullptr);
        EXPECT_NE(std::string(comment).find("angles as"), std::string::npos) << comment;
        // comment points into storage of the open handle, so the file is closed only after its
        // last use.
        sf_close(sf);
        for (std::size_t f = 0; f < rows.size(); ++f) {
            ASSERT_EQ(samples[2 * f], c.expected(rows[f].angle[0])) << f;
            ASSERT_EQ(samples[2 * f + 1], c.expected(rows[f].angle[1])) << f;
        }
        const std::string log = (w.aux() / "sox.txt").string();
        // With -n sox writes no audio, and stat makes it read the whole file. Its report and
        // warnings go to standard error, and so to the log.
        ASSERT_EQ(system(("sox '" + wav.string() + "' -n stat 2>'" + log + "'").c_str()), 0);
        // No word on the header; and only the raw 0..10 values clip.
        EXPECT_EQ(slurp(log).find("WARN wav"), std::string::npos) << slurp(log);
        // Checks both directions: the log must speak of clipping for raw and must not for the
        // others. The horn at 0.8 Hz passes a raw 1.0, a tenth of a turn, after 0.125 s, so 0.2 s
        // is long enough to clip.
        EXPECT_EQ(slurp(log).find("clipped") == std::string::npos, std::string(c.values) != "raw")
            << slurp(log);
    }
}

TEST(RenderSummary, ListsEveryEventWithWhatFollowed) {
    Workspace w;
    // rampCurve at 4 s changes no target but the drum's ramp; hornFast at 6 s
    // the horn's target.
    const Result r =
        w.run({"--at", "2", "speed=2", "--at", "4", "rampCurve=1", "--at", "6", "hornFast=10"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The horn needs about 1.06 s from 2 s, so it has arrived by 4 s. The drum needs over 5 s on
    // the straight ramp, so rampCurve catches it on its way.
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
    // 0.5 s of delay and 50723 frames of ramp, 1.057 s, make 1.557 s: the time counts from the
    // event, not from the end of the delay.
    EXPECT_NEAR(horn, 0.5 + 50723.0 / 48000.0, 0.002);
    EXPECT_NE(r.out.find("  4.000 s  speed=1\n    horn  switch cancelled 0.200 s later by the next "
                         "event, before "
                         "its 0.500 s switch delay ended\n"),
              std::string::npos)
        << r.out;
    // 4.2 s is only 0.2 s into a delay of 0.5 s, so the horn has not left its fast speed.
    EXPECT_NE(r.out.find("  4.200 s  speed=2\n    horn  stays at 6.7 Hz: the selector returned "
                         "before the switch "
                         "delay ended\n"),
              std::string::npos)
        << r.out;
}

TEST(Render, DefaultLengthIsTheSameWhateverTheBlockSize) {
    Workspace w;
    // At 1000 Hz a block of 65536 frames is over a minute.
    for (const char* rate : {"48000", "1000"}) {
        std::string first;
        // The scenario takes less than 17 s, so at 1000 Hz a block of 65536 frames holds all of
        // it, and the length must not be rounded up to the block.
        for (const char* block : {"64", "256", "65536"}) {
            const fs::path csv = w.out() / "len.csv";
            const Result r = w.run(
                {"--script", DEFAULT_SCENARIO, "--rate", rate, "--block", block, "--csv", csv});
            ASSERT_EQ(r.status, 0) << r.err;
            std::smatch m;
            // Only the first line, where the length stands. The string needs a name, because the
            // match in m points into it.
            const std::string head = r.out.substr(0, r.out.find('\n'));
            ASSERT_TRUE(std::regex_search(head, m, std::regex(R"(\((\d+) frames)"))) << head;
            if (first.empty()) first = m[1];
            EXPECT_EQ(m[1], first) << rate << " Hz, blocks of " << block;
            EXPECT_EQ(std::to_string(readCsv(csv).size()), first)
                << rate << " Hz, blocks of " << block;
        }
    }
}

TEST(RenderPlugin, VersionNamesTheToolAndThePluginItFinds) {
    Workspace w;
    const Result r = w.run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vortalix-render " VORTALIX_VERSION "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plugin " VORTALIX_URI ", version "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos) << r.out;
    // A relative search path, as a user types it, finds the same bundle.
    const std::string relative = fs::relative(VORTALIX_LV2_DIR).string();
    // The tool inherits the test's working directory, from which relative was worked out, and env
    // replaces the LV2_PATH that start sets.
    const Result near = w.run({"--version"}, {{"LV2_PATH", relative}});
    EXPECT_EQ(near.status, 0) << relative << ": " << near.err;
    EXPECT_NE(near.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos)
        << near.out;
    const Result missing = w.run({"--version"}, {{"LV2_PATH", "/nonexistent/lv2"}});
    // Without the plugin the status is 3, yet the tool's own version must still reach standard
    // output.
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.out.find("vortalix-render " VORTALIX_VERSION "\n"), std::string::npos)
        << missing.out;
    EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

TEST(RenderPlugin, PresetAppliesBeforeActivationByLabelOrUri) {
    Workspace w;
    for (const std::string& preset :
         {std::string("Stop at angle"), std::string(VORTALIX_URI "#parked")}) {
        SCOPED_TRACE(preset);
        const fs::path csv = w.out() / "parked.csv";
        // Stop selected at activation with the preset's stop mode: parked at
        // its angles from the first frame.
        const Result r =
            w.run({"--preset", preset, "--set", "speed=0", "--seconds", "0.1", "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<CsvRow> rows = readCsv(csv);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().angle[0], 2.5f);
        EXPECT_EQ(rows.front().angle[1], 5.0f);
        // The label must appear even when the preset was given by its URI, and speed=0 from --set
        // stands beside the preset's values.
        EXPECT_NE(r.out.find("settings: preset Stop at angle; speed=0 stopMode=1 hornStopAngle=90 "
                             "drumStopAngle=180"),
                  std::string::npos)
            << r.out;
    }
}

// The picture's script, caught by a stand-in gnuplot.
TEST(RenderPlot, AnglesShowWhatEachPixelColumnHoldsAndTheTitleTheSettings) {
    Workspace w;
    const fs::path script = w.aux() / "script.gp";
    // Stores its standard input, the script, in the file CAPTURE names, and prints only the 8
    // bytes of the PNG signature. The test can then read what gnuplot was told to draw.
    w.file("gnuplot", "#!/bin/sh\ncat > \"$CAPTURE\"\nprintf '\\211PNG\\r\\n\\032\\n'\n", true);
    // 16 Hz for ten minutes: every column of the picture spans turns.
    const Result r =
        w.run({"--rate", "1000", "--seconds", "600", "--set", "speed=2", "--set", "hornFast=16",
               "--set", "stopMode=1", "--set", "hornStopAngle=90", "--at", "590", "speed=0",
               "--plot", w.out() / "p.png"},
              {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(script);

    // The horn's data in the script. The marker and its newline are 18 characters, hence the 18
    // used below to get past them.
    const std::size_t begin = text.find("$anglehorn << EOD\n");
    ASSERT_NE(begin, std::string::npos) << text.substr(0, 2000);
    std::istringstream block(text.substr(begin + 18, text.find("EOD\n", begin + 18) - begin - 18));
    std::size_t segments = 0, bands = 0, parked = 0;
    // Three numbers a segment: time, lower end and length in degrees. Extraction skips line ends,
    // and the loop stops at the end or at anything that is not a number.
    for (double x, from, length; block >> x >> from >> length;) {
        ++segments;
        // 600 s over 1160 columns is about 0.52 s each, some 8 turns at 16 Hz, so a column here
        // covers the full 0 to 360. The limit of 589 stays clear of the stop at 590 s.
        if (x < 589.0) bands += from == 0.0 && length == 360.0;
        // 5 s past the stop the horn rests: a segment's middle must lie within 2 degrees of 90,
        // and the segment must be short, which keeps out wide bands centred there.
        if (x > 595.0) parked += std::fabs(from + length / 2.0 - 90.0) < 2.0 && length < 10.0;
    }
    // At most two pieces a pixel column (a column's range may wrap), never a
    // line through samples.
    EXPECT_LE(segments, 2u * 1160u);
    // About 1138 columns lie before 589 s and 9 after 595 s, so this limit and the next leave room
    // for a few at the edges.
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
    w.file("gnuplot", "#!/bin/sh\ncat > \"$CAPTURE\"\nprintf '\\211PNG\\r\\n\\032\\n'\n", true);
    const Result r =
        w.run({"--set", "switchDelay=0.5", "--at", "1", "speed=2", "--at", "4", "speed=1", "--at",
               "4.2", "speed=2", "--seconds", "6", "--plot", w.out() / "p.png"},
              {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Fatal, because the missing mark below means something only if the tool did see the switch as
    // taken back.
    ASSERT_NE(r.out.find("the selector returned before the switch delay ended"), std::string::npos)
        << r.out;
    const std::string text = slurp(script);
    // The switch at 1 s keeps its mark: 0.5 s of delay and a ramp of just over a second.
    EXPECT_NE(text.find("'6.7 Hz, 1.556 s'"), std::string::npos) << text.substr(0, 3000);
    // Looks for any label that ends in seconds and is placed at a time beginning with 4.2, that of
    // the return.
    EXPECT_EQ(text.find(" s' at 4.2"), std::string::npos) << text.substr(0, 3000);
}
