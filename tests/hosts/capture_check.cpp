// Checks the shape of the plugin's outputs as recorded from a real host:
// a two-channel 32-bit float WAV (horn, drum) from jack_capture, Ardour,
// ecasound, ffmpeg or lv2file; or a sound those outputs pan.
//
//   capture_check turning FILE HORN_HZ DRUM_HZ   angles rise steadily at these speeds
//   capture_check resting FILE HORN DRUM         angles hold these output values
//   capture_check faster FILE HORN_HZ DRUM_HZ    angles rise, typically faster than these speeds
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
//   capture_check balance FILE FROM TO HZ SECONDS
//                        a panned sound rather than angles: between FROM and TO
//                        seconds the left-right balance of the HZ component
//                        swings from side to side (beyond +-0.9) once every
//                        SECONDS (within 1 %)
//   VORTALIX_CAPTURE_GAIN=G multiplies every sample by G first (a host that
//   clips files to +-1 records at 1/10 gain).
//
// A host under load may drop a block, so "turning" asks for a rising angle
// within every turn and the typical step, not for every frame.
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

std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool fail(const std::string& why) {
    std::fprintf(stderr, "capture_check: %s\n", why.c_str());
    return false;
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
            std::uint16_t format = le16(chunk + 8);
            if (format == 0xFFFE && size >= 40) format = le16(chunk + 8 + 24);  // extensible
            if (format != 3 || le16(chunk + 10) != 2 || le16(chunk + 22) != 32)
                return fail("not two channels of 32-bit float");
            c.rate = le32(chunk + 12);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("data before format");
            const std::size_t frames = size / 8;
            for (auto& ch : c.channel) ch.resize(frames);
            for (std::size_t i = 0; i < frames; ++i)
                for (int k = 0; k < 2; ++k)
                    std::memcpy(&c.channel[k][i], chunk + 8 + i * 8 + k * 4, 4);
            if (const char* g = std::getenv("VORTALIX_CAPTURE_GAIN")) {
                const float gain = std::strtof(g, nullptr);
                for (auto& ch : c.channel)
                    for (float& x : ch) x *= gain;
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return fail("no data chunk");
}

bool turning(const std::vector<float>& v, double rate, double hz, const char* name) {
    const std::string who = name;
    std::vector<double> steps;
    std::size_t wraps = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double d = static_cast<double>(v[i]) - v[i - 1];
        if (d < -5.0) {
            ++wraps;  // from near 10 back to near 0: one turn completed
        } else if (d <= 0.0) {
            return fail(who + " angle does not rise at frame " + std::to_string(i));
        } else {
            steps.push_back(d);
        }
    }
    if (steps.empty()) return fail(who + " never moves");
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double typical = steps[steps.size() / 2];
    const double expected = hz / rate * 10.0;
    if (std::fabs(typical - expected) > 0.01 * expected)
        return fail(who + " steps " + std::to_string(typical) + " per frame, expected " +
                    std::to_string(expected));
    const double turns = hz * static_cast<double>(v.size()) / rate;
    if (static_cast<double>(wraps) + 1.5 < turns)
        return fail(who + " wrapped " + std::to_string(wraps) + " times in about " +
                    std::to_string(turns) + " turns");
    std::printf("%s: %zu frames, %.7f per frame (expected %.7f), %zu wraps\n", name, v.size(),
                typical, expected, wraps);
    return true;
}

bool faster(const std::vector<float>& v, double rate, double hz, const char* name) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double d = static_cast<double>(v[i]) - v[i - 1];
        if (d > 0.0) steps.push_back(d);
    }
    if (steps.size() < v.size() / 2) return fail(std::string(name) + " does not keep turning");
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double typical = steps[steps.size() / 2] * rate / 10.0;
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
    double unwrap = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(to - from);
    for (std::size_t i = from; i < to; ++i) {
        if (i > from && static_cast<double>(v[i]) - v[i - 1] < -5.0) unwrap += 10.0;
        const double x = static_cast<double>(i - from), y = v[i] + unwrap;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return 10.0 / (slope * rate);
}

bool period(const Capture& c, double from, double to, double horn, double drum) {
    const auto a = static_cast<std::size_t>(from * c.rate),
               b = static_cast<std::size_t>(to * c.rate);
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
                ok = fail(std::string(names[k]) + " at " + std::to_string(i / double(c.rate)) +
                          " s is " + std::to_string(v[i]) + ", expected " +
                          std::to_string(expected[k]));
        if (ok)
            std::printf("%s: at rest at %g from %g s to the end (%zu frames)\n", names[k],
                        expected[k], from, v.size() - a);
    }
    return ok;
}

// The power of one frequency in frames [from, from + n) (Goertzel).
double powerAt(const std::vector<float>& v, std::size_t from, std::size_t n, double cycles) {
    const double w = 2.0 * M_PI * cycles, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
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
    const std::size_t window = c.rate / 100, hop = window / 4;
    const auto a = static_cast<std::size_t>(from * c.rate),
               b = static_cast<std::size_t>(to * c.rate);
    if (b > c.channel[0].size() || a + window > b) return fail("window outside the recording");
    const double cycles = hz / c.rate;
    std::vector<double> rises;
    double last = 0, most = -1, least = 1;
    for (std::size_t at = a; at + window <= b; at += hop) {
        const double l = powerAt(c.channel[0], at, window, cycles),
                     r = powerAt(c.channel[1], at, window, cycles);
        const double x = l + r > 0 ? (l - r) / (l + r) : 0;
        const double t = (static_cast<double>(at) + window / 2.0) / c.rate;
        if (at > a && last < 0 && x >= 0)
            rises.push_back(t - hop / double(c.rate) * x / (x - last));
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
constexpr int hostsDamage = 3;

int screen(const Capture& c, std::size_t chunk) {
    const std::size_t frames = c.channel[0].size();
    if (frames == 0) return fail("the recording is empty"), hostsDamage;
    std::size_t zeros = 0, atChunkStarts = 0;
    std::string first;
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < frames; ++i) {
            const float x = c.channel[k][i];
            zeros += x == 0.0f;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "screen") {
        if (argc != 3 && argc != 4) {
            std::fprintf(stderr, "usage: capture_check screen FILE [CHUNK]\n");
            return 2;
        }
        Capture c;
        if (!readWav(argv[2], c)) return hostsDamage;
        return screen(c, argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0);
    }
    if (argc >= 2 && (std::string(argv[1]) == "period" || std::string(argv[1]) == "rest")) {
        const bool isPeriod = std::string(argv[1]) == "period";
        if (argc != (isPeriod ? 7 : 6)) {
            std::fprintf(stderr,
                         "usage: capture_check period FILE FROM TO HORN_S DRUM_S\n"
                         "       capture_check rest FILE FROM HORN DRUM\n");
            return 2;
        }
        Capture c;
        if (!readWav(argv[2], c)) return 1;
        for (const auto& ch : c.channel)
            for (float x : ch)
                if (!(x >= 0.0f && x <= 10.0f + 1e-5f))
                    return fail("value " + std::to_string(x) + " outside 0..10"), 1;
        const bool ok = isPeriod
                            ? period(c, std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                                     std::atof(argv[6]))
                            : rest(c, std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]));
        return ok ? 0 : 1;
    }
    if (argc >= 2 && std::string(argv[1]) == "balance") {
        if (argc != 7) {
            std::fprintf(stderr, "usage: capture_check balance FILE FROM TO HZ SECONDS\n");
            return 2;
        }
        Capture c;
        if (!readWav(argv[2], c)) return 1;
        return balance(c, std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                       std::atof(argv[6]))
                   ? 0
                   : 1;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: capture_check turning|faster|resting FILE HORN DRUM\n");
        return 2;
    }
    const std::string mode = argv[1];
    Capture c;
    if (!readWav(argv[2], c)) return 1;
    if (c.channel[0].size() < c.rate / 4) return fail("fewer than a quarter second of frames"), 1;
    for (const auto& ch : c.channel)
        for (float x : ch)
            if (!(x >= 0.0f && x <= 10.0f))
                return fail("value " + std::to_string(x) + " outside 0..10"), 1;
    const double horn = std::atof(argv[3]), drum = std::atof(argv[4]);
    bool ok;
    if (mode == "turning") {
        ok = turning(c.channel[0], c.rate, horn, "horn") &
             turning(c.channel[1], c.rate, drum, "drum");
    } else if (mode == "faster") {
        ok =
            faster(c.channel[0], c.rate, horn, "horn") & faster(c.channel[1], c.rate, drum, "drum");
    } else if (mode == "resting") {
        ok = resting(c.channel[0], static_cast<float>(horn), "horn") &
             resting(c.channel[1], static_cast<float>(drum), "drum");
    } else {
        return fail("unknown mode " + mode), 2;
    }
    return ok ? 0 : 1;
}
