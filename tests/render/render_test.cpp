// vortalix-render as a user runs it: the built tool in a child process, its
// exit status, messages and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
    int wait = 0;  // as waitpid gives it, to tell a signal from an exit
};

// The tool's standard input and output, where they are not the test's input
// and a file in aux.
struct Streams {
    int in = -1;
    int out = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;
// An Env value that removes the variable instead.
constexpr const char* unset = "\x7f(unset)";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a program found on PATH with these arguments, no shell between, its
// standard output discarded and its standard error to `errors`: its exit
// status, or -1 if it could not be started or did not exit.
int runProgram(const std::vector<std::string>& args, const std::string& errors = "/dev/null") {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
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
        fs::path p = aux() / name;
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
    pid_t start(const std::vector<std::string>& args, const Env& env = {},
                Streams streams = {}) const {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("LV2_PATH", VORTALIX_LV2_DIR, 1);
            for (const auto& [k, v] : env)
                v == unset ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
            if ((streams.in >= 0 && dup2(streams.in, STDIN_FILENO) < 0) ||
                (streams.out >= 0 ? dup2(streams.out, STDOUT_FILENO) < 0
                                  : freopen((aux() / "stdout").c_str(), "w", stdout) == nullptr) ||
                freopen((aux() / "stderr").c_str(), "w", stderr) == nullptr)
                _exit(127);
            std::vector<char*> argv{const_cast<char*>(tool_.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool_.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }
    Result finish(pid_t pid) const {
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                slurp(aux() / "stdout"), slurp(aux() / "stderr"), status};
    }
    Result run(const std::vector<std::string>& args, const Env& env = {},
               Streams streams = {}) const {
        return finish(start(args, env, streams));
    }

    // The program run: the build's tool, or a copy of it elsewhere.
    void useTool(const std::string& path) { tool_ = path; }

private:
    fs::path root_;
    std::string tool_ = RENDER_TOOL;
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

// A stand-in gnuplot that keeps its script in $CAPTURE and draws the
// smallest whole PNG: its signature and its closing IEND chunk.
const char* const capturingGnuplot =
    "#!/bin/sh\ncat > \"$CAPTURE\"\n"
    "printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\0IEND\\256B`\\202'\n";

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
    const std::string binary = w.file("binary.txt", "1 speed=\x01\x1b[2J\xff\n");
    const std::string keyword = w.file("keyword.txt", "setle 4\n1 speed=2\n");
    const std::string noTime = w.file("notime.txt", "1 speed=2\nspeed=0\n");
    const std::string lengths = w.file("lengths.txt", "seconds 3\n1 speed=2\nseconds 4\n");
    // What an editor shows as "2 speed=2", and files joined with their marks.
    const std::string nbsp = w.file("nbsp.txt", "1 speed=2\n2\xc2\xa0 speed=0\n");
    const std::string nbspJoined = w.file("nbspjoined.txt", "1\xc2\xa0speed=2\n");
    const std::string bom = w.file("bom.txt",
                                   "1 speed=2\n2 speed=0\n\xef\xbb\xbf"
                                   "3 speed=1\n");
    const BadInput cases[] = {
        {"unknown symbol",
         {"--set", "hornFst=7"},
         {},
         2,
         {"unknown control 'hornFst' (did you mean hornFast?)", "speed, hornSlow, hornFast",
          "rampCurve"}},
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
        // Decimal numbers only: strtod's other spellings are refused.
        {"time in hex", {"--at", "0x10", "speed=2"}, {}, 2, {"'0x10'", "not a number"}},
        {"value in hex", {"--set", "hornFast=0x7"}, {}, 2, {"'0x7'", "not a number"}},
        {"time infinite", {"--at", "infinity", "speed=2"}, {}, 2, {"'infinity'", "not a number"}},
        {"value infinite", {"--set", "hornFast=-inf"}, {}, 2, {"'-inf'", "not a number"}},
        {"exponent without digits", {"--set", "hornFast=7e"}, {}, 2, {"'7e'", "not a number"}},
        {"point alone", {"--at", ".", "speed=2"}, {}, 2, {"'.'", "not a number"}},
        // The assignments of --at run to the next option, so a word without
        // '=' is one of them.
        {"--at list with a word that is no assignment",
         {"--at", "1", "speed=2", "stopMode", "--seconds", "2"},
         {},
         2,
         {"--at 1", "symbol=value", "'stopMode'"}},
        {"standard input read twice",
         {"--script", "-", "--script", "-"},
         {},
         2,
         {"--script - is given twice"}},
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
         {"symbol.txt line 3", "unknown control 'speeed' (did you mean speed?)"}},
        {"script bad time", {"--script", badTime}, {}, 2, {"time.txt line 2", "negative"}},
        {"script time only", {"--script", noValue}, {}, 2, {"novalue.txt line 2", "symbol=value"}},
        {"unknown option", {"--frobnicate"}, {}, 2, {"unknown option '--frobnicate'"}},
        {"option without value", {"--rate"}, {}, 2, {"--rate needs a sample rate"}},
        {"--at without its pair", {"--at", "1"}, {}, 2, {"--at needs TIME and SYMBOL=VALUE"}},
        {"script bytes shown escaped",
         {"--script", binary},
         {},
         2,
         {R"(\x01\x1b[2J\xff)", "not a number"}},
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
         // Named in the order of their labels, whatever order lilv gives.
         {"no such preset",
          "its presets are 'Default', 'Quick tremolo', 'Slow swell', 'Stop at angle'"}},
        {"one file twice",
         {"--wav", (w.out() / "out.csv").string()},
         {},
         2,
         {"same file", "out.csv"}},
        // An option that takes one value takes it once: the first would be
        // dropped without a word. "--csv out.csv" comes before every case.
        {"--plot given twice",
         {"--plot", (w.out() / "a.png").string(), "--plot", (w.out() / "b.png").string()},
         {},
         2,
         {"--plot is given twice", "a.png', then '", "b.png'"}},
        {"--csv given twice", {"--csv=-"}, {}, 2, {"--csv is given twice", "then '-'"}},
        {"--wav given twice",
         {"--wav", (w.out() / "a.wav").string(), "--wav", (w.out() / "b.wav").string()},
         {},
         2,
         {"--wav is given twice"}},
        {"--rate given twice",
         {"--rate", "48000", "--rate=44100"},
         {},
         2,
         {"--rate is given twice ('48000', then '44100'); it takes one value"}},
        {"--seconds given twice, the same",
         {"--seconds", "1", "--seconds", "1"},
         {},
         2,
         {"--seconds is given twice"}},
        {"value joined to a flag",
         {"--large-csv=yes"},
         {},
         2,
         {"--large-csv takes no value, got '--large-csv=yes'"}},
        {"value joined, checked as any other", {"--block=0"}, {}, 2, {"--block 0", "1 to 65536"}},
        {"value joined, empty", {"--seconds="}, {}, 2, {"--seconds needs a length"}},
        // The nearest valid name.
        {"option cut short",
         {"--sec", "5"},
         {},
         2,
         {"unknown option '--sec'; did you mean --seconds? (see --help)"}},
        {"option misspelt", {"--wav-value", "raw"}, {}, 2, {"did you mean --wav-values?"}},
        {"option of several", {"--se", "5"}, {}, 2, {"did you mean --set, --seconds or --settle?"}},
        {"option with one dash", {"-seconds", "5"}, {}, 2, {"did you mean --seconds?"}},
        {"assignment where an option belongs",
         {"--seconds", "1", "speed=2"},
         {},
         2,
         {"'speed=2' is not an option", "--set speed=2", "--at TIME speed=2"}},
        {"control in another case",
         {"--at", "1", "hornfast=7"},
         {},
         2,
         {"--at 1: unknown control 'hornfast' (did you mean hornFast?)"}},
        {"preset in another case",
         {"--preset", "stop at angle"},
         {},
         2,
         {"no such preset", "(did you mean 'Stop at angle'?)"}},
        {"WAV values misspelt", {"--wav-values", "turn"}, {}, 2, {"(did you mean turns?)"}},
        {"script keyword misspelt",
         {"--script", keyword},
         {},
         2,
         {"keyword.txt line 1: unknown keyword 'setle'; did you mean settle?"}},
        {"script event without its time",
         {"--script", noTime},
         {},
         2,
         {"notime.txt line 2: 'speed=0' has no time", "'TIME speed=0'", "'set speed=0'"}},
        {"script length given twice",
         {"--script", lengths},
         {},
         2,
         {"lengths.txt line 3: seconds is given twice (first at ", "lengths.txt line 1)"}},
        // What the eye cannot tell apart.
        {"no-break space in a script",
         {"--script", nbsp},
         {},
         2,
         {"nbsp.txt line 2: event time", "(it holds U+00A0 no-break space)"}},
        {"no-break space joining a time to its control",
         {"--script", nbspJoined},
         {},
         2,
         {"nbspjoined.txt line 1: '1\xc2\xa0speed=2' is not a time followed by a control",
          "(it holds U+00A0 no-break space)"}},
        {"byte-order mark inside a script",
         {"--script", bom},
         {},
         2,
         {"bom.txt line 3: event time", "(it holds U+FEFF byte-order mark)"}},
        {"minus sign",
         {"--set",
          "hornFast=\xe2\x88\x92"
          "7"},
         {},
         2,
         {"for hornFast is not a number (it holds U+2212 minus sign)"}},
        {"decimal comma in a value",
         {"--set", "hornFast=4,5"},
         {},
         2,
         {"value '4,5' for hornFast is not a number (the decimal point is '.': 4.5)"}},
        {"decimal comma in an option",
         {"--seconds", "4,5"},
         {},
         2,
         {"--seconds 4,5: not a number (the decimal point is '.': 4.5)"}},
        {"plugin not found",
         {},
         {{"LV2_PATH", "/nonexistent/lv2"}},
         3,
         {"/plugins/vortalix not found", "/nonexistent/lv2"}},
    };
    for (const BadInput& c : cases) {
        std::vector<std::string> args{"--csv", (w.out() / "out.csv").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = w.run(args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& m : c.message)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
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
    return text.rfind("frame,time,horn,drum,hornHz,drumHz\n0,", 0) == 0;
}

// Reads a FIFO or accepts one connection on a socket, in the background.
class Reader {
public:
    explicit Reader(std::function<std::string()> read)
        : thread_([this, read = std::move(read)] { text_ = read(); }) {}
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& text() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    std::string text_;
    std::thread thread_;
};

TEST(RenderOutputs, EachKindOfPathIsWrittenAsItShouldBe) {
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
             chmod((w.out() / "private.csv").c_str(), 0600);
             return std::vector<std::string>{"--csv", w.out() / "private.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             struct stat st {};
             ASSERT_EQ(stat((w.out() / "private.csv").c_str(), &st), 0);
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
             if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0)
                 ADD_FAILURE() << "socket: " << std::strerror(errno);
             reader = std::make_unique<Reader>([s] {
                 const int c = accept(s, nullptr, nullptr);
                 std::string text;
                 char buf[65536];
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
             EXPECT_EQ(r.out.size(), r.out.find("data") + 8 + std::size_t{4800} * 8);
         }},
        {"one file in two spellings",
         [](const Workspace& w) {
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
        const std::vector<std::string> outputs = c.setup(w);
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Result r = w.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        c.check(w, r);
        reader.reset();
    }
}

// What the render reads, where its output ends and how long it runs.

TEST(RenderArguments, EventsReadTheSameHoweverTheyAreGiven) {
    Workspace w;
    const std::vector<std::string> lines{
        "1 speed=2", "3 speed=0 stopMode=1 drumStopAngle=45  # park", "4.5 hornStopAngle=90"};
    std::string lf;
    std::string windows = "\xef\xbb\xbf";  // as an editor on Windows saves it
    for (const std::string& l : lines) {
        lf += l + "\n";
        windows += l + "\r\n";
    }
    const std::string plain = w.file("plain.txt", lf);
    const std::string marked = w.file("windows.txt", windows);
    const Result reference = w.run({"--seconds", "6", "--script", plain});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_NE(reference.out.find("3.000 s  speed=0 stopMode=1 drumStopAngle=45\n"),
              std::string::npos)
        << reference.out;

    const int in = open(plain.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        Streams streams;
    } variants[] = {
        {"byte-order mark and CRLF", {"--script", marked}, {}},
        {"standard input", {"--script", "-"}, {in, -1}},
        {"--at with several assignments, an option between",
         {"--at", "1", "speed=2", "--at", "3", "speed=0", "stopMode=1", "drumStopAngle=45",
          "--rate", "48000", "--at", "4.5", "hornStopAngle=90"},
         {}},
        {"values joined to their options",
         {"--at=1", "speed=2", "--at=3", "speed=0", "stopMode=1", "drumStopAngle=45",
          "--rate=48000", "--at=4.5", "hornStopAngle=90"},
         {}},
    };
    for (const auto& v : variants) {
        std::vector<std::string> args{"--seconds", "6"};
        args.insert(args.end(), v.args.begin(), v.args.end());
        const Result r = w.run(args, {}, v.streams);
        EXPECT_EQ(r.status, 0) << v.name << "\n" << r.err;
        EXPECT_EQ(r.out, reference.out) << v.name;
    }
    close(in);
}

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(RenderArguments, EveryErrorOfAScriptIsToldInLineOrderUpToABound) {
    Workspace w;
    // Errors seen in a line alone and unknown controls, which only the
    // plugin's ports tell, mixed.
    std::string text = "1 speed=2\n2 sped=0\n3,5 speed=1\nsttle 4\n5 hornFast=x\n";
    for (int i = 0; i < 30; ++i) text += "6 nosuch=1\n";
    const std::string script = w.file("errors.txt", text);
    const Result r = w.run({"--set", "drumFst=3", "--script", script});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> told = lines(r.err);
    ASSERT_EQ(told.size(), 21u) << r.err;
    const std::string prefix = "vortalix-render: " + script;
    EXPECT_EQ(told[0].rfind(prefix + " line 2: unknown control 'sped' (did you mean speed?); the "
                                     "controls are: speed, hornSlow",
                            0),
              0u)
        << told[0];
    EXPECT_EQ(told[1], prefix +
                           " line 3: event time '3,5' is not a number (the decimal point "
                           "is '.': 3.5)");
    EXPECT_EQ(told[2], prefix + " line 4: unknown keyword 'sttle'; did you mean settle?");
    EXPECT_EQ(told[3], prefix + " line 5: value 'x' for hornFast is not a number");
    for (std::size_t i = 4; i < 20; ++i)
        EXPECT_EQ(told[i],
                  prefix + " line " + std::to_string(i + 2) + ": unknown control 'nosuch'");
    // 35 in all: the 30 lines of 'nosuch' and the command line's drumFst.
    EXPECT_EQ(told[20], "vortalix-render: and 15 more errors");

    // Without a plugin the errors the lines show alone are still told, as
    // the bad input they are.
    const Result alone = w.run({"--script", script}, {{"LV2_PATH", "/nonexistent/lv2"}});
    EXPECT_EQ(alone.status, 2) << alone.err;
    const std::vector<std::string> syntax = lines(alone.err);
    ASSERT_EQ(syntax.size(), 3u) << alone.err;
    EXPECT_NE(syntax[0].find(" line 3: "), std::string::npos) << alone.err;
    EXPECT_NE(syntax[2].find(" line 5: "), std::string::npos) << alone.err;
}

TEST(RenderArguments, AWarningRepeatedForManyEventsIsToldOnceWithACount) {
    Workspace w;
    std::string text = "0.5 hornFast=99\n";
    for (int i = 0; i < 5000; ++i) text += std::to_string(i + 2) + " speed=2\n";
    const std::string script = w.file("many.txt", text);
    const Result r = w.run({"--seconds", "1", "--set", "hornFast=50", "--script", script});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vortalix-render: warning: --set: hornFast=50 is above its maximum 16; the plugin "
              "will clamp it to 16 (and 1 more like it, the last at " +
                  script +
                  " line 1)\n"
                  "vortalix-render: warning: " +
                  script +
                  " line 2: at or after the end of the 1.000 s render; not applied (and 4999 "
                  "more like it, the last at " +
                  script + " line 5001)\n");
}

TEST(RenderArguments, AScriptSetsValuesAndALengthAsTheOptionsDoAndTheCommandLineOverridesThem) {
    Workspace w;
    const std::string script =
        w.file("own.txt", "set speed=2 hornFast=7   # fast from the start\nsettle 2\n1 speed=0\n");
    const struct {
        const char* name;
        std::vector<std::string> withScript;
        std::vector<std::string> asOptions;
    } cases[] = {
        {"the script alone",
         {"--script", script},
         {"--set", "speed=2", "--set", "hornFast=7", "--settle", "2", "--at", "1", "speed=0"}},
        {"--set after the script's set",
         {"--set", "hornFast=8", "--script", script},
         {"--set", "speed=2", "--set", "hornFast=8", "--settle", "2", "--at", "1", "speed=0"}},
        {"--seconds in place of the script's settle",
         {"--script", script, "--seconds=1.5"},
         {"--set", "speed=2", "--set", "hornFast=7", "--seconds", "1.5", "--at", "1", "speed=0"}},
    };
    for (const auto& c : cases) {
        const Result got = w.run(c.withScript);
        const Result want = w.run(c.asOptions);
        ASSERT_EQ(want.status, 0) << c.name << "\n" << want.err;
        EXPECT_NE(want.out.find("settings: speed=2 hornFast="), std::string::npos) << want.out;
        EXPECT_EQ(got.status, 0) << c.name << "\n" << got.err;
        EXPECT_EQ(got.out, want.out) << c.name;
    }
}

namespace {

// The summary with the bundle folder it names left out: the guide's are
// rendered from a checkout.
std::string withoutBundle(const std::string& summary) {
    return std::regex_replace(summary, std::regex(", from [^\n]*/vortalix\\.lv2/\n"), ", from\n");
}

}  // namespace

TEST(RenderScenarios, EveryScenarioOfTheGuideRendersWhatTheGuideShowsFromItsScriptAlone) {
    Workspace w;
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(fs::path(DOCS_DIR) / "scenarios")) {
        const std::string name = e.path().stem();
        const Result r = w.run({"--script", e.path()});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_EQ(withoutBundle(r.out),
                  withoutBundle(slurp(fs::path(DOCS_DIR) / "guide" / (name + ".txt"))))
            << name;
        ++count;
    }
    EXPECT_GE(count, 8u);
}

namespace {

// Every name under the workspace but the captured streams, with its inode and
// contents: a file replaced or written to shows.
std::map<std::string, std::pair<ino_t, std::string>> snapshot(const Workspace& w) {
    std::map<std::string, std::pair<ino_t, std::string>> files;
    for (const fs::path& top : {w.aux(), w.out()}) {
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            if (e.path() == w.aux() / "stdout" || e.path() == w.aux() / "stderr") continue;
            struct stat st {};
            lstat(e.path().c_str(), &st);
            files[e.path()] = {st.st_ino, S_ISREG(st.st_mode) ? slurp(e.path()) : std::string()};
        }
    }
    return files;
}

}  // namespace

TEST(RenderOutputs, NothingTheRenderReadsIsReplaced) {
    const struct {
        const char* name;
        // Returns the arguments; may give the tool a standard input.
        std::function<std::vector<std::string>(const Workspace&, Streams&)> setup;
        int status;
        const char* message;
    } cases[] = {
        {"the script",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--script", w.aux() / "s.txt", "--csv",
                                             w.aux() / "s.txt"};
         },
         2, "is the script '"},
        {"the script through a symbolic link",
         [](const Workspace& w, Streams&) {
             fs::create_symlink("../aux/s.txt", w.out() / "s.csv");
             return std::vector<std::string>{"--script", w.aux() / "s.txt", "--wav",
                                             w.out() / "s.csv"};
         },
         2, "is the script '"},
        {"the script on standard input",
         [](const Workspace& w, Streams& streams) {
             streams.in = open((w.aux() / "s.txt").c_str(), O_RDONLY);
             return std::vector<std::string>{"--script", "-", "--csv", w.aux() / "s.txt"};
         },
         2, "is the script on standard input"},
        {"the bundle's manifest",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--csv",
                                             w.aux() / "lv2" / "vortalix.lv2" / "manifest.ttl"};
         },
         2, "is a file of the plugin's bundle"},
        {"the plugin's library",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--wav",
                                             w.aux() / "lv2" / "vortalix.lv2" / "vortalix.so"};
         },
         2, "is a file of the plugin's bundle"},
        // Replaced, the names would part; written into, both would change.
        {"a file with two names",
         [](const Workspace& w, Streams&) {
             std::ofstream(w.out() / "a.csv") << "old\n";
             fs::create_hard_link(w.out() / "a.csv", w.out() / "b.csv");
             return std::vector<std::string>{"--csv", w.out() / "a.csv"};
         },
         2, "the file has 2 names (hard links)"},
        {"the null device takes several outputs",
         [](const Workspace& w, Streams&) {
             // A copy of /dev/null, so a fault cannot harm the real one.
             if (mknod((w.out() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 ADD_FAILURE() << "mknod: " << std::strerror(errno);
             return std::vector<std::string>{"--csv", w.out() / "null", "--wav", w.out() / "null"};
         },
         0, "wrote "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.file("s.txt", "0.05 speed=2\n");
        fs::create_directory(w.aux() / "lv2");
        fs::copy(fs::path(VORTALIX_LV2_DIR) / "vortalix.lv2", w.aux() / "lv2" / "vortalix.lv2",
                 fs::copy_options::recursive);
        const Env env{{"LV2_PATH", w.aux() / "lv2"}};
        Streams streams;
        std::vector<std::string> args{"--seconds", "0.1"};
        const std::vector<std::string> outputs = c.setup(w, streams);
        args.insert(args.end(), outputs.begin(), outputs.end());
        const auto before = snapshot(w);
        const Result r = w.run(args, env, streams);
        if (streams.in >= 0) close(streams.in);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(snapshot(w) == before);
        // The bundle still loads.
        const Result version = w.run({"--version"}, env);
        EXPECT_NE(version.out.find("bundle " + (w.aux() / "lv2" / "vortalix.lv2").string()),
                  std::string::npos)
            << version.out;
    }
}

// Standard output closed by its reader (`| head`): the tool ends as cat does,
// killed by SIGPIPE, with no word and no temporary file left.
TEST(RenderOutputs, ClosedStandardOutputEndsTheToolQuietly) {
    Workspace w;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"CSV on standard output", {"--seconds", "1", "--csv", "-", "--wav", w.out() / "a.wav"}},
        {"WAV on standard output, copied at the end", {"--seconds", "0.1", "--wav", "-"}},
        {"the summary", {"--seconds", "0.1"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        close(p[0]);
        const Result r = w.run(c.args, {}, {-1, p[1]});
        close(p[1]);
        EXPECT_TRUE(WIFSIGNALED(r.wait) && WTERMSIG(r.wait) == SIGPIPE) << r.wait << "\n" << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(w.outFiles().empty());
    }
}

namespace {

// A tmpfs of `bytes` mounted over `folder` while it lives.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, std::uintmax_t bytes) : folder_(folder) {
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = mount("vortalix-test", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) ADD_FAILURE() << "mount tmpfs: " << std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills the disk with `name` but for `free` bytes, rounded up to pages.
    void fill(const std::string& name, std::uintmax_t free) const {
        const fs::path path = folder_ / name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> zeros(1 << 16);
        off_t size = 0;
        for (ssize_t n; (n = write(fd, zeros.data(), zeros.size())) > 0;) size += n;
        const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
        const auto keep = static_cast<off_t>((free + page - 1) / page * page);
        if (size < keep || ftruncate(fd, size - keep) != 0) ADD_FAILURE() << "cannot fill " << path;
        close(fd);
    }

private:
    fs::path folder_;
    bool mounted_;
};

}  // namespace

// However little room is left, every kind of output fails with the system's
// word for it and leaves the old file as it was, never a part of a new one
// under its name: gnuplot, which exits 0 after a short write, draws through
// the tool's own output.
TEST(RenderOutputs, AFullDiskIsNamedAndKeepsTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (runProgram({"gnuplot", "--version"}) != 0) GTEST_SKIP() << "gnuplot is not installed";
    // The mounts stay in this process's own namespace, unseen by the machine.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    const std::vector<std::string> render{"--at",       "1",         "speed=2", "--set",
                                          "hornFast=9", "--seconds", "2"};
    for (const auto& [option, name] : {std::pair{"--csv", "r.csv"},
                                       {"--wav", "r.wav"},
                                       {"--plot", "r.png"},
                                       {"--plot", "r.svg"}}) {
        Workspace w;
        std::vector<std::string> args = render;
        args.insert(args.end(), {option, (w.aux() / name).string()});
        ASSERT_EQ(w.run(args).status, 0) << name;
        const std::uintmax_t whole = fs::file_size(w.aux() / name);
        for (const auto& [room, free] : {std::pair{"no room", std::uintmax_t{0}},
                                         {"a few KB", std::uintmax_t{8192}},
                                         {"half the file", whole / 2}}) {
            SCOPED_TRACE(std::string(name) + ", " + room);
            const SmallDisk disk(w.out(), whole + (1 << 20));
            const fs::path path = w.out() / name;
            std::ofstream(path) << "old\n";
            disk.fill("filler", free);
            args.back() = path.string();
            const Result r = w.run(args);
            EXPECT_EQ(r.status, 4) << r.err;
            EXPECT_EQ(r.err, "vortalix-render: cannot write '" + path.string() +
                                 "': No space left on device\n");
            const std::string kept = slurp(path);
            EXPECT_TRUE(kept == "old\n") << "the old file is now " << kept.size() << " bytes";
            std::vector<std::string> files = w.outFiles();
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"filler", name}));
            EXPECT_EQ(r.out, "");
        }
    }
}

namespace {

// Makes every open with O_TMPFILE in this process and its children fail with
// EOPNOTSUPP, as on a file system that has no unnamed files.
bool refuseUnnamedFiles() {
#ifdef __NR_open
    constexpr unsigned openNr = __NR_open;
#else
    constexpr unsigned openNr = __NR_openat;  // no open(2): never reached
#endif
    const auto arg = [](int i) {
        // The low half of the argument, first on a little-endian machine.
        return static_cast<unsigned>(offsetof(seccomp_data, args) + i * sizeof(std::uint64_t));
    };
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(2)),  // openat's flags
        BPF_STMT(BPF_JMP | BPF_JA, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openNr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(1)),  // open's flags
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `body` in a child process with no unnamed files; its exit status.
int withoutUnnamedFiles(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(refuseUnnamedFiles() ? body() : 125);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Where no file can be made with no name, the output is written under a
// hidden name beside it, as the manual page says: a render that ends leaves
// none, a killed one leaves only those.
TEST(RenderOutputs, WithNoUnnamedFilesOnlyAKillLeavesTheHiddenTemporaries) {
    Workspace w;
    const auto args = [](const fs::path& folder) {
        return std::vector<std::string>{"--seconds",      "0.5",   "--csv",
                                        folder / "r.csv", "--wav", folder / "r.wav"};
    };
    ASSERT_EQ(w.run(args(w.aux())).status, 0);
    std::ofstream(w.out() / "r.csv") << "old\n";
    ASSERT_EQ(withoutUnnamedFiles([&] { return w.run(args(w.out())).status; }), 0)
        << slurp(w.aux() / "stderr");
    std::vector<std::string> files = w.outFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"r.csv", "r.wav"}));
    for (const char* name : {"r.csv", "r.wav"})
        EXPECT_TRUE(slurp(w.out() / name) == slurp(w.aux() / name)) << name;

    fs::remove(w.out() / "r.wav");
    std::ofstream(w.out() / "r.csv") << "old\n";
    const std::regex hidden(R"(\.r\.(csv|wav)\.tmp-[A-Za-z0-9]{6})");
    const int killed = withoutUnnamedFiles([&] {
        // An hour at 1 kHz, killed once a megabyte of it is written.
        const pid_t pid = w.start({"--rate", "1000", "--seconds", "3600", "--csv",
                                   w.out() / "r.csv", "--wav", w.out() / "r.wav"});
        bool caught = false;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !caught && std::chrono::steady_clock::now() < deadline;) {
            for (const std::string& name : w.outFiles()) {
                std::error_code e;
                caught = caught || (std::regex_match(name, hidden) &&
                                    fs::file_size(w.out() / name, e) > (1 << 20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGKILL);
        w.finish(pid);
        return caught ? 0 : 1;
    });
    ASSERT_EQ(killed, 0) << "no hidden temporary of a megabyte appeared";
    files = w.outFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2], "r.csv");
    EXPECT_EQ(slurp(w.out() / "r.csv"), "old\n");
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(std::regex_match(files[i], hidden)) << files[i];
}

TEST(RenderOutputs, CsvSizeGuardIsForFilesOnly) {
    Workspace w;
    // Standard output is a file here: a day at every frame is refused.
    const Result file = w.run({"--seconds", "86400", "--csv", "-"});
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("--large-csv"), std::string::npos) << file.err;
    EXPECT_EQ(file.out, "");

    // A pipe takes what it is given: the render runs until stopped.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = w.start({"--seconds", "86400", "--csv", "-"}, {}, {-1, p[1]});
    close(p[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while (text.size() < 100000 && (n = read(p[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    kill(pid, SIGTERM);
    while (read(p[0], buf, sizeof buf) > 0) {
    }
    close(p[0]);
    const Result r = w.finish(pid);
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_NE(r.err.find("part of the output went to standard output"), std::string::npos) << r.err;
    EXPECT_TRUE(isCsv(text)) << text.substr(0, 200);
}

TEST(RenderLength, NoRenderIsLongerThanTheLongest) {
    Workspace w;
    const std::string late = w.file("late.txt", "86400.5 speed=2\n");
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
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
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
    ASSERT_EQ(thin.size(), 50u);
    for (std::size_t i = 0; i < thin.size(); ++i) {
        EXPECT_EQ(thin[i].frame, static_cast<long long>(480 * i));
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
        float (*expected)(float);
    } cases[] = {
        {"bipolar", [](float a) { return a / 5.0f - 1.0f; }},
        {"turns", [](float a) { return a / 10.0f; }},
        {"raw", [](float a) { return a; }},
    };
    // sox is what a user opens such a file with; scripts/deps.sh installs it.
    ASSERT_EQ(runProgram({"sox", "--version"}), 0) << "sox is not installed";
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
        sf_close(sf);
        for (std::size_t f = 0; f < rows.size(); ++f) {
            ASSERT_EQ(samples[2 * f], c.expected(rows[f].angle[0])) << f;
            ASSERT_EQ(samples[2 * f + 1], c.expected(rows[f].angle[1])) << f;
        }
        const std::string log = (w.aux() / "sox.txt").string();
        ASSERT_EQ(runProgram({"sox", wav.string(), "-n", "stat"}, log), 0);
        // No word on the header; and only the raw 0..10 values clip.
        EXPECT_EQ(slurp(log).find("WARN wav"), std::string::npos) << slurp(log);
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

TEST(RenderPlugin, VersionNamesTheToolAndThePluginItFinds) {
    Workspace w;
    const Result r = w.run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vortalix-render " VORTALIX_VERSION "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plugin " VORTALIX_URI ", version "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (LV2 minor.micro)\nbundle "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos) << r.out;
    // A relative search path, as a user types it, finds the same bundle.
    const std::string relative = fs::relative(VORTALIX_LV2_DIR).string();
    const Result near = w.run({"--version"}, {{"LV2_PATH", relative}});
    EXPECT_EQ(near.status, 0) << relative << ": " << near.err;
    EXPECT_NE(near.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos)
        << near.out;
    // The tool's version stands without the plugin, with where it looked.
    const Result missing = w.run({"--version"}, {{"LV2_PATH", "/nonexistent/lv2"}});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.out.rfind("vortalix-render " VORTALIX_VERSION "\nplugin " VORTALIX_URI
                                " not found in the LV2 search path /nonexistent/lv2",
                                0),
              0u)
        << missing.out;
}

TEST(RenderPlugin, OneCopyOfThePluginIsLoadedAndAnyOtherIsNamedInOneLine) {
    Workspace w;
    const fs::path built = fs::path(VORTALIX_LV2_DIR) / "vortalix.lv2";
    auto copy = [&](const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy(built, folder / "vortalix.lv2", fs::copy_options::recursive);
        return folder.string();
    };
    const std::string first = copy(w.aux() / "first");
    const std::string second = copy(w.aux() / "second");
    fs::create_directories(w.aux() / "linked");
    fs::create_directory_symlink(first + "/vortalix.lv2", w.aux() / "linked" / "vortalix.lv2");
    const std::string home = (w.aux() / "home").string();
    copy(home + "/.lv2");
    // An installed tool: a copy of the program in a bin/ with the bundle in
    // the lib/lv2 beside it, no build tree around it.
    const fs::path prefix = w.aux() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(RENDER_TOOL, prefix / "bin" / "vortalix-render");
    const std::string beside = copy(prefix / "lib" / "lv2");

    const std::string using_ = "vortalix-render: warning: using the plugin in ";
    const struct {
        const char* name;
        std::string tool;
        Env env;
        std::string bundle;  // the one --version names
        std::string notice;  // the start of standard error
        std::string ignored;
    } cases[] = {
        {"two copies on LV2_PATH",
         RENDER_TOOL,
         {{"LV2_PATH", first + ":" + second}},
         first + "/vortalix.lv2/",
         using_ + first +
             "/vortalix.lv2/, the first in the LV2 search path; ignoring the copy in " + second +
             "/vortalix.lv2/\n",
         second},
        {"a link to the copy in use",
         RENDER_TOOL,
         {{"LV2_PATH", first + ":" + w.aux().string() + "/linked"}},
         first + "/vortalix.lv2/",
         "",
         ""},
        {"the build tree's tool, a copy in ~/.lv2",
         RENDER_TOOL,
         {{"LV2_PATH", unset}, {"HOME", home}},
         built.string() + "/",
         "",
         ""},
        // Other copies this machine may hold are named in the same line.
        {"an installed tool, a copy in ~/.lv2",
         (prefix / "bin" / "vortalix-render").string(),
         {{"LV2_PATH", unset}, {"HOME", home}},
         home + "/.lv2/vortalix.lv2/",
         using_ + home + "/.lv2/vortalix.lv2/, the first in the LV2 search path; ignoring ",
         beside + "/vortalix.lv2/"},
    };
    for (const auto& c : cases) {
        w.useTool(c.tool);
        const Result r = w.run({"--version"}, c.env);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find("\nbundle " + c.bundle + "\n"), std::string::npos) << c.name << "\n"
                                                                                << r.out;
        EXPECT_EQ(r.err.rfind(c.notice, 0), 0u) << c.name << "\n" << r.err;
        EXPECT_EQ(lines(r.err).size(), c.notice.empty() ? 0u : 1u) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.ignored), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << c.name << "\n" << r.err;
    }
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

// ---- The picture shows every rest, and its labels never cover each other.

namespace {

// The script a stand-in gnuplot is given, for a render with `args`.
std::string plotScript(const Workspace& w, std::vector<std::string> args) {
    const fs::path script = w.aux() / "script.gp";
    w.file("gnuplot", capturingGnuplot, true);
    args.insert(args.end(), {"--plot", (w.out() / "p.png").string()});
    const Result r =
        w.run(args, {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(script);
}

struct Segment {
    double x, from, length;
};

// The rows of a data block: "$name << EOD" ... "EOD".
std::vector<Segment> dataBlock(const std::string& script, const std::string& name) {
    std::vector<Segment> rows;
    const std::size_t begin = script.find(name + " << EOD\n");
    if (begin == std::string::npos) {
        ADD_FAILURE() << "no " << name;
        return rows;
    }
    const std::size_t first = begin + name.size() + 8;
    std::istringstream block(script.substr(first, script.find("EOD\n", first) - first));
    for (Segment g{}; block >> g.x >> g.from >> g.length;) rows.push_back(g);
    return rows;
}

// The y range in force where `plot <name>` draws.
std::pair<double, double> yrangeAt(const std::string& script, const std::string& plot) {
    const std::size_t at = script.find("plot " + plot);
    const std::size_t set = script.rfind("set yrange [", at);
    if (at == std::string::npos || set == std::string::npos) {
        ADD_FAILURE() << "no yrange for " << plot;
        return {NAN, NAN};
    }
    char* end = nullptr;
    const double lo = std::strtod(script.c_str() + set + 12, &end);
    return {lo, std::strtod(end + 1, nullptr)};
}

}  // namespace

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

// ---- A picture of a few frames, and of many events.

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

// ---- The summary says one thing one way.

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
