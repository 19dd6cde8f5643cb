// Checks the shape of the plugin's outputs as recorded from a real host:
// a two-channel 32-bit float WAV (horn, drum) from jack_capture, Ardour,
// ecasound, ffmpeg or lv2file; or a sound those outputs pan.
//
//   capture_check turning FILE HORN_HZ DRUM_HZ [BLOCK]
//                        angles rise steadily at these speeds
//   capture_check resting FILE HORN DRUM [BLOCK] angles hold these output values
//   capture_check faster FILE HORN_HZ DRUM_HZ [BLOCK]
//                        angles rise, typically faster than these speeds
//                        With BLOCK, the host's cycle in frames, two failures
//                        are the host's (exit 3): a rise missing where the
//                        BLOCK frames from there repeat the BLOCK frames
//                        before them exactly, in both channels (a real-time
//                        host that misses a cycle, a JACK underrun, hands on
//                        the output buffer it already gave), and a channel
//                        that starts with at least BLOCK frames of exact
//                        zeros (a port the recorder had not connected yet)
//   capture_check period FILE FROM TO HORN_S DRUM_S
//                        between FROM and TO seconds each rotor turns once in
//                        that many seconds (least-squares slope of the
//                        unwrapped angle, within 0.05 %)
//   capture_check rest FILE FROM HORN DRUM
//                        from FROM seconds to the end the angles hold these
//                        values (within 1e-6)
//   capture_check screen FILE [CHUNK]
//                        whether the recording is the host's to blame: exits 3
//                        if it is unreadable, empty or all zero, or if its only
//                        values outside 0..10 lie in the first two frames of
//                        CHUNK-frame chunks (Ardour 7.3's export now and then
//                        fills one channel's chunk starts with stale floats);
//                        1 for values outside 0..10 anywhere else, 0 if clean
//   capture_check gaps FILE FROM TO HORN_HZ DRUM_HZ
//                        whether a live host lost or repeated frames while the
//                        rotors cruised at these speeds: exits 3 if every step
//                        that is not one frame's is one of a whole number of
//                        frames, the same for both rotors (a block the host
//                        dropped or played twice), 1 if any step is irregular
//                        otherwise, 0 if every step is one frame's
//   capture_check balance FILE FROM TO HZ SECONDS
//                        a panned sound rather than angles: between FROM and TO
//                        seconds the left-right balance of the HZ component
//                        swings from side to side (beyond +-0.9) once every
//                        SECONDS (within 1 %)
//   VORTALIX_CAPTURE_GAIN=G multiplies every sample by G first (a host that
//   clips files to +-1 records at 1/10 gain).
//   A number that does not read whole (a typo) is a usage error: exit 2.
//
// A host under load may drop a block, so "turning" asks for a rising angle
// within every turn and the typical step, not for every frame. A turning
// rotor never gives a frame of an earlier one again, so a block given twice
// is the host's doing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Capture {
    std::uint32_t rate = 0;
    std::vector<float> channel[2];
};

// VORTALIX_CAPTURE_GAIN, read once before any recording.
float captureGain = 1.0f;

std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool fail(const std::string& why) {
    std::fprintf(stderr, "capture_check: %s\n", why.c_str());
    return false;
}

// A number from the command line or the environment: all of the text, so
// that a typo fails rather than reading as 0.
bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return (end != text && *end == '\0') || fail(std::string("not a number: ") + text);
}

// A "fmt " chunk's body: two channels of 32-bit float, plain or extensible.
bool readFormat(const unsigned char* chunk, std::uint32_t size, Capture& c) {
    std::uint16_t format = le16(chunk + 8);
    if (format == 0xFFFE && size >= 40) format = le16(chunk + 8 + 24);  // extensible
    if (format != 3 || le16(chunk + 10) != 2 || le16(chunk + 22) != 32)
        return fail("not two channels of 32-bit float");
    c.rate = le32(chunk + 12);
    return true;
}

// A "data" chunk's interleaved frames, times the capture gain.
void readData(const unsigned char* chunk, std::uint32_t size, Capture& c) {
    const std::size_t frames = size / 8;
    for (auto& ch : c.channel) ch.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t k = 0; k < 2; ++k)
            std::memcpy(&c.channel[k][i], chunk + 8 + i * 8 + k * 4, 4);
    if (captureGain != 1.0f)
        for (auto& ch : c.channel)
            for (float& x : ch) x *= captureGain;
}

// Walks the RIFF chunks; jack_capture adds a PEAK chunk before the data.
bool readWav(const char* path, Capture& c) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return fail(std::string(path) + " is not a WAV file");
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const unsigned char* chunk = b.data() + at;
        const std::uint32_t size = le32(chunk + 4);
        if (at + 8 + size > b.size()) return fail("truncated chunk");
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            if (!readFormat(chunk, size, c)) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("data before format");
            readData(chunk, size, c);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return fail("no data chunk");
}

// The middle value of a non-empty list, which it reorders.
double median(std::vector<double>& v) {
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Whether frames [at, at + block) of both channels repeat the block before them.
bool blockRepeats(const Capture& c, std::size_t at, std::size_t block) {
    if (block == 0 || at < block || at + block > c.channel[0].size()) return false;
    return std::all_of(std::begin(c.channel), std::end(c.channel), [&](const auto& v) {
        const auto from = v.begin() + static_cast<std::ptrdiff_t>(at);
        return std::equal(from - static_cast<std::ptrdiff_t>(block), from, from);
    });
}

// The status of a check whose recording shows the host's own damage.
constexpr int hostsDamage = 3;

// 0 if channel k turns at hz, 1 if not, hostsDamage if it stops rising only
// where the host gave a block twice.
int turning(const Capture& c, std::size_t k, double hz, std::size_t block) {
    const std::vector<float>& v = c.channel[k];
    const double rate = c.rate;
    const std::string who = k == 0 ? "horn" : "drum";
    std::vector<double> steps;
    std::size_t wraps = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double d = static_cast<double>(v[i]) - v[i - 1];
        if (d < -5.0) {
            ++wraps;  // from near 10 back to near 0: one turn completed
        } else if (d <= 0.0) {
            const std::string where = who + " angle does not rise at frame " + std::to_string(i);
            if (blockRepeats(c, i, block))
                return fail(where + ", where the " + std::to_string(block) +
                            " frames before it come again (the host gave a block twice)"),
                       hostsDamage;
            return fail(where), 1;
        } else {
            steps.push_back(d);
        }
    }
    if (steps.empty()) return fail(who + " never moves"), 1;
    const double typical = median(steps);
    const double expected = hz / rate * 10.0;
    if (std::fabs(typical - expected) > 0.01 * expected)
        return fail(who + " steps " + std::to_string(typical) + " per frame, expected " +
                    std::to_string(expected)),
               1;
    const double turns = hz * static_cast<double>(v.size()) / rate;
    if (static_cast<double>(wraps) + 1.5 < turns)
        return fail(who + " wrapped " + std::to_string(wraps) + " times in about " +
                    std::to_string(turns) + " turns"),
               1;
    std::printf("%s: %zu frames, %.7f per frame (expected %.7f), %zu wraps\n", who.c_str(),
                v.size(), typical, expected, wraps);
    return 0;
}

bool faster(const std::vector<float>& v, double rate, double hz, const char* name) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double d = static_cast<double>(v[i]) - v[i - 1];
        if (d > 0.0) steps.push_back(d);
    }
    if (steps.size() < v.size() / 2) return fail(std::string(name) + " does not keep turning");
    const double typical = median(steps) * rate / 10.0;
    std::printf("%s: turning at about %.3f Hz (more than %g expected)\n", name, typical, hz);
    return typical > hz ||
           fail(std::string(name) + " turns slower than " + std::to_string(hz) + " Hz");
}

bool resting(const std::vector<float>& v, float value, const char* name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != value)
            return fail(std::string(name) + " at frame " + std::to_string(i) + " is " +
                        std::to_string(v[i]) + ", expected " + std::to_string(value));
    std::printf("%s: %zu frames at %g\n", name, v.size(), static_cast<double>(value));
    return true;
}

// Seconds per turn over frames [from, to): the slope of the unwrapped angle.
double periodOf(const std::vector<float>& v, double rate, std::size_t from, std::size_t to) {
    double unwrap = 0;
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    const auto n = static_cast<double>(to - from);
    for (std::size_t i = from; i < to; ++i) {
        if (i > from && static_cast<double>(v[i]) - v[i - 1] < -5.0) unwrap += 10.0;
        const auto x = static_cast<double>(i - from);
        const double y = v[i] + unwrap;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return 10.0 / (slope * rate);
}

bool period(const Capture& c, double from, double to, double horn, double drum) {
    const auto a = static_cast<std::size_t>(from * c.rate);
    const auto b = static_cast<std::size_t>(to * c.rate);
    if (b > c.channel[0].size() || a + 2 > b) return fail("window outside the recording");
    bool ok = true;
    const double expected[2] = {horn, drum};
    const char* names[2] = {"horn", "drum"};
    for (int k = 0; k < 2; ++k) {
        const double p = periodOf(c.channel[k], c.rate, a, b);
        std::printf("%s: %.6f s per turn from %g to %g s (expected %.6f)\n", names[k], p, from, to,
                    expected[k]);
        if (std::fabs(p - expected[k]) > 5e-4 * expected[k])
            ok = fail(std::string(names[k]) + " period off");
    }
    return ok;
}

bool rest(const Capture& c, double from, double horn, double drum) {
    const auto a = static_cast<std::size_t>(from * c.rate);
    if (a + c.rate / 4 > c.channel[0].size()) return fail("less than a quarter second after FROM");
    const double expected[2] = {horn, drum};
    const char* names[2] = {"horn", "drum"};
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        const std::vector<float>& v = c.channel[k];
        for (std::size_t i = a; i < v.size() && ok; ++i)
            if (std::fabs(v[i] - expected[k]) > 1e-6)
                ok = fail(std::string(names[k]) + " at " +
                          std::to_string(static_cast<double>(i) / c.rate) + " s is " +
                          std::to_string(v[i]) + ", expected " + std::to_string(expected[k]));
        if (ok)
            std::printf("%s: at rest at %g from %g s to the end (%zu frames)\n", names[k],
                        expected[k], from, v.size() - a);
    }
    return ok;
}

// The power of one frequency in frames [from, from + n) (Goertzel).
double powerAt(const std::vector<float>& v, std::size_t from, std::size_t n, double cycles) {
    const double w = 2.0 * M_PI * cycles;
    const double k = 2.0 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s0 = v[i] + k * s1 - s2;
        s2 = s1, s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// (L² - R²) / (L² + R²) over 10 ms windows every 2.5 ms: +1 all left, -1
// all right. Its rising zero crossings come once per turn of the rotor that
// pans it; their spacing is the period.
bool balance(const Capture& c, double from, double to, double hz, double period) {
    const std::size_t window = c.rate / 100;
    const std::size_t hop = window / 4;
    const auto a = static_cast<std::size_t>(from * c.rate);
    const auto b = static_cast<std::size_t>(to * c.rate);
    if (b > c.channel[0].size() || a + window > b) return fail("window outside the recording");
    const double cycles = hz / c.rate;
    std::vector<double> rises;
    double last = 0;
    double most = -1;
    double least = 1;
    for (std::size_t at = a; at + window <= b; at += hop) {
        const double l = powerAt(c.channel[0], at, window, cycles);
        const double r = powerAt(c.channel[1], at, window, cycles);
        const double x = l + r > 0 ? (l - r) / (l + r) : 0;
        const double t = (static_cast<double>(at) + static_cast<double>(window) / 2.0) / c.rate;
        if (at > a && last < 0 && x >= 0)
            rises.push_back(t - static_cast<double>(hop) / c.rate * x / (x - last));
        last = x, most = std::max(most, x), least = std::min(least, x);
    }
    if (rises.size() < 3) return fail("the balance crosses the middle fewer than 3 times");
    const double p = (rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    std::printf(
        "%g Hz: balance from %.3f to %.3f, %zu turns of %.6f s from %g to %g s (expected %.6f)\n",
        hz, least, most, rises.size() - 1, p, from, to, period);
    if (most < 0.9 || least > -0.9) return fail("the balance does not swing from side to side");
    return std::fabs(p - period) <= 0.01 * period || fail("balance period off");
}

// What a host alone can do to a recording: nothing in it, nothing but zeros
// (the plugin never ran), or stale floats at the start of its own chunks.
// A value out of range anywhere else is the plugin's.
int screen(const Capture& c, std::size_t chunk) {
    const std::size_t frames = c.channel[0].size();
    if (frames == 0) return fail("the recording is empty"), hostsDamage;
    std::size_t zeros = 0;
    std::size_t atChunkStarts = 0;
    std::string first;
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < frames; ++i) {
            const float x = c.channel[k][i];
            if (x == 0.0f) ++zeros;
            if (x >= 0.0f && x <= 10.0f + 1e-5f) continue;
            char what[96];
            std::snprintf(what, sizeof what, "%s at frame %zu is %g", k == 0 ? "horn" : "drum", i,
                          static_cast<double>(x));
            if (chunk == 0 || i % chunk >= 2) return fail(what + std::string(", outside 0..10")), 1;
            if (atChunkStarts++ == 0) first = what;
        }
    if (atChunkStarts > 0)
        return fail(first + ": " + std::to_string(atChunkStarts) +
                    " values outside 0..10, each in the first two frames of a " +
                    std::to_string(chunk) + "-frame chunk (the host's stale data)"),
               hostsDamage;
    if (zeros == 2 * frames)
        return fail("all " + std::to_string(frames) + " frames are zero"), hostsDamage;
    std::printf("%zu frames, every value within 0..10\n", frames);
    return 0;
}

// A step of both rotors, as the frames it spans: 1 for a frame's step, any
// other whole number for frames a host dropped (more) or played again (0 or
// less), where both rotors give the same number; 0 if they give none. At
// fast speeds a jump wraps several times, so each count is tried, up to 16
// blocks of 4096 frames either way.
constexpr long maxSpan = 16L * 4096;

long framesSpanned(const double step[2], const double expected[2]) {
    // A float angle near 10 is off by up to 5e-7; a step, by twice that.
    constexpr double tolerance = 1e-5;
    const auto fits = [&](long n, int k) {
        const double r = std::remainder(step[k] - static_cast<double>(n) * expected[k], 10.0);
        return std::fabs(r) <= tolerance;
    };
    if (fits(1, 0) && fits(1, 1)) return 1;
    for (long n = -maxSpan; n <= maxSpan; ++n)
        if (n != 1 && fits(n, 0) && fits(n, 1)) return n;
    return 0;
}

// The frames where the steps of [from, to) are not one frame's: none, only
// whole frames lost or repeated (the host's), or something else (ours).
int gaps(const Capture& c, double from, double to, double hornHz, double drumHz) {
    const auto a = static_cast<std::size_t>(from * c.rate);
    const auto b = static_cast<std::size_t>(to * c.rate);
    if (b > c.channel[0].size() || a + 2 > b) return fail("window outside the recording"), 1;
    const double expected[2] = {hornHz / c.rate * 10.0, drumHz / c.rate * 10.0};
    std::size_t lost = 0;
    for (std::size_t i = a + 1; i < b; ++i) {
        const double step[2] = {static_cast<double>(c.channel[0][i]) - c.channel[0][i - 1],
                                static_cast<double>(c.channel[1][i]) - c.channel[1][i - 1]};
        const long n = framesSpanned(step, expected);
        if (n == 1) continue;
        const double t = static_cast<double>(i) / c.rate;
        if (n == 0)
            return fail("at " + std::to_string(t) + " s the rotors step by " +
                        std::to_string(step[0]) + " and " + std::to_string(step[1]) +
                        ", not by whole frames at " + std::to_string(hornHz) + " and " +
                        std::to_string(drumHz) + " Hz"),
                   1;
        std::fprintf(stderr, "capture_check: at %.6f s both rotors step by %ld frames (%s)\n", t, n,
                     n > 1 ? "frames lost" : "frames played again");
        ++lost;
    }
    if (lost > 0) return hostsDamage;
    std::printf("every step from %g to %g s is one frame's\n", from, to);
    return 0;
}

// Every value of a recording of angles within 0..10 (plus a little slack).
bool inRange(const Capture& c, float slack) {
    for (const auto& ch : c.channel)
        for (float x : ch)
            if (!(x >= 0.0f && x <= 10.0f + slack))
                return fail("value " + std::to_string(x) + " outside 0..10");
    return true;
}

// Reads args[0..n) as numbers into out; a usage error if one is not.
bool numbers(char** args, int n, double* out) {
    for (int i = 0; i < n; ++i)
        if (!number(args[i], out[i])) return false;
    return true;
}

int runScreen(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: capture_check screen FILE [CHUNK]\n");
        return 2;
    }
    std::size_t chunk = 0;
    if (argc == 4) {
        char* end = nullptr;
        chunk = std::strtoul(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') return fail(std::string("not a count: ") + argv[3]), 2;
    }
    Capture c;
    if (!readWav(argv[2], c)) return hostsDamage;
    return screen(c, chunk);
}

// The checks of a recording against figures: the mode, how many figures it
// takes, its usage, whether the values must lie within the outputs' range
// first, and the check (0, 1 or hostsDamage).
struct FigureCheck {
    const char* mode;
    int figures;
    const char* usage;
    bool inRangeFirst;
    int (*check)(const Capture&, const double*);
};

constexpr FigureCheck figureChecks[] = {
    {"period", 4, "period FILE FROM TO HORN_S DRUM_S", true,
     [](const Capture& c, const double* v) { return period(c, v[0], v[1], v[2], v[3]) ? 0 : 1; }},
    {"rest", 3, "rest FILE FROM HORN DRUM", true,
     [](const Capture& c, const double* v) { return rest(c, v[0], v[1], v[2]) ? 0 : 1; }},
    {"gaps", 4, "gaps FILE FROM TO HORN_HZ DRUM_HZ", false,
     [](const Capture& c, const double* v) { return gaps(c, v[0], v[1], v[2], v[3]); }},
    {"balance", 4, "balance FILE FROM TO HZ SECONDS", false,
     [](const Capture& c, const double* v) { return balance(c, v[0], v[1], v[2], v[3]) ? 0 : 1; }},
};

int runFigures(const FigureCheck& f, int argc, char** argv) {
    if (argc != 3 + f.figures) {
        std::fprintf(stderr, "usage: capture_check %s\n", f.usage);
        return 2;
    }
    double v[4] = {};
    if (!numbers(argv + 3, f.figures, v)) return 2;
    Capture c;
    if (!readWav(argv[2], c) || (f.inRangeFirst && !inRange(c, 1e-5f))) return 1;
    return f.check(c, v);
}

// One rotor's check by the mode's name: 0, 1 or hostsDamage.
int shapeOf(const std::string& mode, const Capture& c, std::size_t k, double value,
            std::size_t block) {
    const char* name = k == 0 ? "horn" : "drum";
    int status = 0;
    if (mode == "turning") {
        status = turning(c, k, value, block);
    } else if (mode == "faster") {
        status = faster(c.channel[k], c.rate, value, name) ? 0 : 1;
    } else {
        status = resting(c.channel[k], static_cast<float>(value), name) ? 0 : 1;
    }
    // Silence from the start, whole cycles of it: the recorder ran before it
    // had connected this port.
    const std::vector<float>& v = c.channel[k];
    const auto silent = static_cast<std::size_t>(
        std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin());
    if (status == 1 && block > 0 && silent >= block) {
        fail(std::string(name) + " is 0 in its first " + std::to_string(silent) +
             " frames (the host had not connected it yet)");
        return hostsDamage;
    }
    return status;
}

// turning, faster or resting: each rotor is checked and reported, even when
// the horn already failed. A fault of ours in either rotor outweighs the
// host's damage in the other.
int runShape(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode != "turning" && mode != "faster" && mode != "resting")
        return fail("unknown mode " + mode), 2;
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: capture_check turning|faster|resting FILE HORN DRUM [BLOCK]\n");
        return 2;
    }
    double value[2] = {};
    double block = 0;
    if (!numbers(argv + 3, 2, value)) return 2;
    if (argc == 6 && (!number(argv[5], block) || block < 1 || block != std::floor(block)))
        return fail(std::string("not a block length: ") + argv[5]), 2;
    Capture c;
    if (!readWav(argv[2], c)) return 1;
    if (c.channel[0].size() < c.rate / 4) return fail("fewer than a quarter second of frames"), 1;
    if (!inRange(c, 0.0f)) return 1;
    int status[2] = {};
    for (std::size_t k = 0; k < 2; ++k)
        status[k] = shapeOf(mode, c, k, value[k], static_cast<std::size_t>(block));
    if (status[0] == 1 || status[1] == 1) return 1;
    return std::max(status[0], status[1]);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* g = std::getenv("VORTALIX_CAPTURE_GAIN")) {
        char* end = nullptr;
        captureGain = std::strtof(g, &end);
        if (end == g || *end != '\0')
            return fail(std::string("VORTALIX_CAPTURE_GAIN: not a number: ") + g), 2;
    }
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "screen") return runScreen(argc, argv);
    for (const FigureCheck& f : figureChecks)
        if (mode == f.mode) return runFigures(f, argc, argv);
    return runShape(argc, argv);
}
