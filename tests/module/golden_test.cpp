// Long renders of the built module under fixed control schedules, each reduced
// to a hash of every output bit and compared with the hash the released
// arithmetic gave. A change to how a sample is computed that alters a single
// bit of a single frame changes the hash; a faster way to the same numbers
// does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "float_control.h"
#include "loaded_plugin.h"

using testhost::Instance;

namespace {

enum class Schedule { Steady, LinearRamps, BlendedRamps, StopRuns, Hostile };

const char* scheduleName(Schedule s) {
    switch (s) {
        case Schedule::Steady:
            return "Steady";
        case Schedule::LinearRamps:
            return "LinearRamps";
        case Schedule::BlendedRamps:
            return "BlendedRamps";
        case Schedule::StopRuns:
            return "StopRuns";
        case Schedule::Hostile:
            return "Hostile";
    }
    return "?";
}

// The floating-point mode a host might call in: rounding (for instantiation
// and for the blocks separately) and whether it already flushes to zero.
enum class Mode { Nearest, TowardZero, Upward, Downward, HostFlushes, CreatedTowardZero };

const char* modeName(Mode m) {
    switch (m) {
        case Mode::Nearest:
            return "Nearest";
        case Mode::TowardZero:
            return "TowardZero";
        case Mode::Upward:
            return "Upward";
        case Mode::Downward:
            return "Downward";
        case Mode::HostFlushes:
            return "HostFlushes";
        case Mode::CreatedTowardZero:
            return "CreatedTowardZero";
    }
    return "?";
}

std::uint64_t roundingBits(Mode m) {
    switch (m) {
        case Mode::TowardZero:
        case Mode::CreatedTowardZero:
            return testhost::roundTowardZeroBits;
        case Mode::Upward:
            return testhost::roundUpwardBits;
        case Mode::Downward:
            return testhost::roundDownwardBits;
        default:
            return 0;
    }
}

// splitmix64: the same sequence on every platform and standard library.
struct Random {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float unit() { return static_cast<float>(next() >> 40) * 0x1p-24f; }  // [0, 1)
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

struct Case {
    Schedule schedule;
    double rate;
    Mode mode;
    // Hash of the render, for x86_64 and for AArch64 (libm's exp, behind the
    // ramp coefficients, need not agree between the two to the last bit).
    // 32-bit ARM gives x86_64's, on a VFPv3 core and on a VFPv4 one alike.
    std::uint64_t x86_64;
    std::uint64_t aarch64;
};

// One control to a value in its range picked by u in [0, 1); a speed
// control's value is drawn from rng. A control it has no range for fails the
// test, so that a new one gets its own.
void setInRange(Instance& p, const std::string& sym, float u, Random& rng, const float* speeds) {
    if (sym == "speed")
        p.set(sym, speeds[rng.below(3)]);
    else if (sym == "stopMode")
        p.set(sym, u < 0.5f ? 0.0f : 1.0f);
    else if (sym == "switchDelay")
        p.set(sym, u < 0.5f ? 0.0f : 0.2f * u);
    else if (sym == "rampCurve")
        p.set(sym, u < 0.4f ? 0.0f : u);
    else if (sym.find("StopAngle") != std::string::npos)
        p.set(sym, 360.0f * u);
    else if (sym.find("Slow") != std::string::npos)
        p.set(sym, 0.1f + 1.9f * u);
    else if (sym.find("Fast") != std::string::npos)
        p.set(sym, 3.0f + 13.0f * u);
    else if (sym.find("Accel") != std::string::npos || sym.find("Brake") != std::string::npos)
        p.set(sym, 0.01f + 8.0f * u);
    else
        ADD_FAILURE() << "the hostile schedule has no range for " << sym;
}

// One control change between blocks, as the schedule has it.
void change(Instance& p, Schedule s, Random& rng) {
    const float x = rng.unit();
    const float speeds[] = {0.0f, 1.0f, 2.0f};
    switch (s) {
        case Schedule::Steady:
            p.set("speed", speeds[1 + rng.below(2)]);
            p.set("hornFast", 3.0f + 13.0f * x);
            p.set("drumSlow", 0.1f + 1.9f * rng.unit());
            break;
        case Schedule::LinearRamps:
        case Schedule::BlendedRamps:
            p.set("speed", speeds[rng.below(3)]);
            p.set("hornAccel", 0.2f + 6.0f * x);
            p.set("drumBrake", 0.5f + 12.0f * rng.unit());
            p.set("rampCurve", s == Schedule::LinearRamps ? 0.0f : 0.05f + 0.95f * rng.unit());
            break;
        case Schedule::StopRuns:
            p.set("stopMode", 1.0f);
            p.set("speed", rng.below(2) == 0 ? 0.0f : speeds[1 + rng.below(2)]);
            p.set("hornStopAngle", 360.0f * x);
            p.set("drumStopAngle", 360.0f * rng.unit());
            p.set("hornBrake", 0.1f + 4.0f * rng.unit());
            p.set("rampCurve", rng.below(3) == 0 ? 0.5f : 0.0f);
            break;
        case Schedule::Hostile:
            // Any control to any value in range, several at a time.
            for (int k = 0, n = 1 + static_cast<int>(rng.below(4)); k < n; ++k) {
                const testhost::ControlPort& c =
                    testhost::controlPorts[rng.below(testhost::controlCount)];
                const float u = rng.unit();
                setInRange(p, c.symbol, u, rng, speeds);
            }
            break;
    }
}

// FNV-1a over the bits of every output value.
struct Hash {
    std::uint64_t h = 0xCBF29CE484222325ull;
    void add(const float* v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &v[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFF;
                h *= 0x100000001B3ull;
            }
        }
    }
};

// Renders `frames` frames in blocks of 1 to 4096 frames, with a
// control change before one block in eight (or every block, for the hostile
// schedule), under the case's floating-point mode.
std::uint64_t render(const Case& c, std::uint64_t frames) {
    const std::uint64_t callerMode = testhost::readControl();
    const std::uint64_t rounding = roundingBits(c.mode);
    testhost::writeControl(callerMode | rounding);
    Instance p(c.rate, false);
    if (c.mode == Mode::CreatedTowardZero) testhost::writeControl(callerMode);
    if (c.mode == Mode::HostFlushes) {
        testhost::writeControl(callerMode | testhost::flushToZeroBits);
    }
    Random rng{static_cast<std::uint64_t>(c.rate * 1000) ^
               (static_cast<std::uint64_t>(c.schedule) << 40) ^
               (static_cast<std::uint64_t>(c.mode) << 48)};
    change(p, c.schedule, rng);
    p.activate();
    std::vector<float> horn(4096);
    std::vector<float> drum(4096);
    p.connect(0, horn.data());
    p.connect(1, drum.data());
    Hash hash;
    const std::uint64_t total = frames;
    for (std::uint64_t done = 0; done < total;) {
        if (c.schedule == Schedule::Hostile || rng.below(8) == 0) change(p, c.schedule, rng);
        const std::uint32_t n = 1 + rng.below(4096);
        p.runRaw(n);
        hash.add(horn.data(), n);
        hash.add(drum.data(), n);
        done += n;
    }
    testhost::writeControl(callerMode);
    return hash.h;
}

class Golden : public testing::TestWithParam<Case> {};

TEST_P(Golden, RenderIsBitForBitTheReleasedOne) {
    const Case& c = GetParam();
    const std::uint64_t got = render(c, 1000000);
#if defined(__aarch64__)
    const std::uint64_t want = c.aarch64;
#else
    const std::uint64_t want = c.x86_64;
#endif
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, want) << "render hash " << hex;
}

// Common rates, odd ones, and rates so low that a rotor turns more than once
// per sample; the hostile schedule also under each way a host may set its
// floating-point mode.
constexpr Schedule steady = Schedule::Steady, linear = Schedule::LinearRamps,
                   blended = Schedule::BlendedRamps, stops = Schedule::StopRuns,
                   hostile = Schedule::Hostile;
constexpr Mode nearest = Mode::Nearest;
const Case cases[] = {
    // clang-format off
    {steady, 44100, nearest, 0xa8f5e21dca643193, 0xa8f5e21dca643193},
    {steady, 48000, nearest, 0xd4ce2712e18c41da, 0xd4ce2712e18c41da},
    {steady, 96000, nearest, 0x1ffb72d7ba6db5f4, 0x1ffb72d7ba6db5f4},
    {steady, 192000, nearest, 0x36e1464c3051ddef, 0x36e1464c3051ddef},
    {steady, 12345.67, nearest, 0xf829bd02222bf468, 0xf829bd02222bf468},
    {steady, 3, nearest, 0x47182f0f92182eb4, 0x47182f0f92182eb4},
    {linear, 44100, nearest, 0xab3ba5bd89c36baa, 0xab3ba5bd89c36baa},
    {linear, 48000, nearest, 0x850e6e4c91c27e24, 0x850e6e4c91c27e24},
    {linear, 96000, nearest, 0xd30f65e9578ca972, 0xd30f65e9578ca972},
    {linear, 192000, nearest, 0x898c5177165b8ed2, 0x898c5177165b8ed2},
    {linear, 12345.67, nearest, 0xc3efc4b8e1a2c06a, 0xc3efc4b8e1a2c06a},
    {linear, 3, nearest, 0x12843da56012429d, 0x12843da56012429d},
    {blended, 44100, nearest, 0x649a5b58b18a399a, 0x649a5b58b18a399a},
    {blended, 48000, nearest, 0x21d7cff0fd97b64f, 0x21d7cff0fd97b64f},
    {blended, 96000, nearest, 0x36315d5e5b986f6a, 0x36315d5e5b986f6a},
    {blended, 192000, nearest, 0x35f67a5ff2aaf45e, 0x35f67a5ff2aaf45e},
    {blended, 12345.67, nearest, 0x9906c6067e88b01e, 0x9906c6067e88b01e},
    {blended, 3, nearest, 0x46afd7f829f16719, 0x46afd7f829f16719},
    {stops, 44100, nearest, 0x65dd1ed2289559ac, 0x65dd1ed2289559ac},
    {stops, 48000, nearest, 0x453f31d537f0dc47, 0x453f31d537f0dc47},
    {stops, 96000, nearest, 0x774458974ca17a59, 0x774458974ca17a59},
    {stops, 192000, nearest, 0x18911cc0a06aace9, 0x18911cc0a06aace9},
    {stops, 12345.67, nearest, 0xd1899d780dcce888, 0xd1899d780dcce888},
    {stops, 3, nearest, 0xbf210a812e3f703a, 0xbf210a812e3f703a},
    {hostile, 44100, nearest, 0xf1fb7581b3b65878, 0xf1fb7581b3b65878},
    {hostile, 48000, nearest, 0x7e7bab80495a6735, 0x7e7bab80495a6735},
    {hostile, 96000, nearest, 0x6f41ce5a1bb860d2, 0x6f41ce5a1bb860d2},
    {hostile, 192000, nearest, 0x3a69abffc1832eca, 0x3a69abffc1832eca},
    {hostile, 12345.67, nearest, 0x19453673b78e38f7, 0x19453673b78e38f7},
    {hostile, 3, nearest, 0x9dc890ef16cb1935, 0x9dc890ef16cb1935},
    {hostile, 48000, Mode::TowardZero, 0xf10103432f4ea0cf, 0xb97e4e3deaa150af},
    {hostile, 48000, Mode::Upward, 0x8b31ffcf08cc38d3, 0x8b31ffcf08cc38d3},
    {hostile, 48000, Mode::Downward, 0x4b19ce58b211d8e2, 0x4ec60ecef063160c},
    {hostile, 48000, Mode::HostFlushes, 0xfc4162d869eda61d, 0xfc4162d869eda61d},
    {hostile, 48000, Mode::CreatedTowardZero, 0x2ad08e4e157267e5, 0x2ad08e4e157267e5},
    {hostile, 44100, Mode::TowardZero, 0x7db1148034eada97, 0x799d3b6a209f17a4},
    {stops, 48000, Mode::TowardZero, 0xebbf6f6589ada894, 0x6eb353a7f8056940},
    {blended, 96000, Mode::Upward, 0xab884ea1549a4c6c, 0xab884ea1549a4c6c},
    // clang-format on
};

INSTANTIATE_TEST_SUITE_P(Renders, Golden, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) {
                             std::string rate = std::to_string(static_cast<long>(i.param.rate));
                             return std::string(scheduleName(i.param.schedule)) + "_" + rate +
                                    "Hz_" + modeName(i.param.mode);
                         });

}  // namespace
