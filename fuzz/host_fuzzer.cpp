// A hostile host. Each input is decoded into a sequence of LV2 host calls on up
// to two instances: instantiate at odd, tiny, huge and invalid sample rates,
// connect and disconnect ports (both outputs on one buffer included), control
// values from a palette of awkward floats, blocks of 0 to 4096 frames, and
// activate/deactivate in every order the LV2 rules allow. Each call is made
// under a caller floating-point mode the input chooses. After every call the
// target checks what any host relies on, and aborts on the first violation:
//  - every output frame written is finite and within [0, 10];
//  - nothing is written past the block, nor at all when an output is
//    unconnected or the block is empty, nor into the other instance's buffers,
//    nor by any other call (checked at each block, each cleanup and the end);
//  - run gives back the caller's exact control word; the other calls leave
//    its mode bits alone (on x86 arithmetic may set MXCSR's sticky flags);
//  - an instance exists exactly when the rate rounds to a normal positive float
//    no higher than vortalix::maxSampleRate;
//  - each rotor's angle stays in [0, 1) and its speed finite and not negative.
#include <lv2/core/lv2.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "float_control.h"
#include "host/plugin.h"
#include "params/sample_rate_limit.h"

namespace {

using vortalix::firstControlPort;
using vortalix::parameterCount;
using vortalix::ParameterSpec;
using vortalix::parameterTable;
using vortalix::RotaryPlugin;
using vortalix::Rotor;

[[noreturn]] void violated(const char* what, const char* detail = "") {
    std::fprintf(stderr, "host_fuzzer: invariant violated: %s %s\n", what, detail);
    std::abort();
}
#define REQUIRE(cond)                 \
    do {                              \
        if (!(cond)) violated(#cond); \
    } while (0)

// Reads the input front to back; past its end every read gives zeros.
struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint16_t u16() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | static_cast<std::uint32_t>(u16()) << 16;
    }
    std::uint64_t u64() {
        const std::uint64_t lo = u32();
        return lo | static_cast<std::uint64_t>(u32()) << 32;
    }
};

float fromBits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

constexpr std::uint32_t maxFrames = 4096;
constexpr std::uint32_t guardFrames = 16;  // past the longest block: must stay untouched
constexpr std::uint32_t bufferFrames = maxFrames + guardFrames;
constexpr std::uint32_t sentinel = 0x7fa5a5a5;  // a NaN no output may ever be
// Keeps a single input fast to run: a third of a second of audio at 48 kHz,
// 16 s at 1 kHz, where stop-at-angle runs land within one input.
constexpr std::uint64_t framesPerInput = 1u << 14;

enum class Life { None, Created, Active, Inactive };
enum Target : std::uint8_t { Unconnected, OwnBuffer, OtherBuffer };

struct Slot {
    LV2_Handle handle = nullptr;
    Life life = Life::None;
    float control[parameterCount] = {};
    float buffer[2][bufferFrames];
    Target output[2] = {Unconnected, Unconnected};
};

struct Host {
    const LV2_Descriptor* d = nullptr;
    Slot slot[2];
    std::uint64_t framesLeft = 0;
};

Host host;
std::fenv_t homeEnv;

float* outputPointer(Slot& s, int port) {
    switch (s.output[port]) {
        case OwnBuffer:
            return s.buffer[port];
        case OtherBuffer:
            return s.buffer[1 - port];
        case Unconnected:
            break;
    }
    return nullptr;
}

// The checking loops would otherwise spend most of the fuzzer's time reporting
// their own comparisons as coverage.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage"), noinline))
#else
#define NOT_COVERED
#endif

float sentinelFrames[bufferFrames];  // a whole buffer of sentinels, to copy and compare

NOT_COVERED void fillSentinel(float* p, std::uint32_t n) {
    std::memcpy(p, sentinelFrames, n * sizeof(float));
}

// The first `valid` frames of a buffer must be valid angles and the rest still
// the sentinel; the angles are refilled for the next call.
NOT_COVERED void checkBuffer(float* buffer, std::uint32_t valid) {
    for (std::uint32_t i = 0; i < valid; ++i) {
        const float v = buffer[i];
        if (!(v >= 0.0f && v <= 10.0f)) violated("output frame outside [0, 10]");
    }
    if (std::memcmp(buffer + valid, sentinelFrames, (bufferFrames - valid) * sizeof(float)) != 0)
        violated("a frame was written that the block does not cover");
    fillSentinel(buffer, valid);
}

// Every buffer holds the sentinel except the first `frames` of those a run just
// wrote.
NOT_COVERED void checkBuffers(const Slot* ran, std::uint32_t frames) {
    for (Slot& s : host.slot) {
        bool written[2] = {false, false};
        if (&s == ran && frames > 0 && outputPointer(s, 0) != nullptr &&
            outputPointer(s, 1) != nullptr) {
            for (int port = 0; port < 2; ++port)
                written[s.output[port] == OwnBuffer ? port : 1 - port] = true;
        }
        for (int b = 0; b < 2; ++b) checkBuffer(s.buffer[b], written[b] ? frames : 0);
    }
}

void checkRotor(const Rotor& r) {
    REQUIRE(r.phase >= 0.0 && r.phase < 1.0);
    REQUIRE(r.stopAngle >= 0.0 && r.stopAngle < 1.0);
    REQUIRE(std::isfinite(r.currentSpeed) && r.currentSpeed >= 0.0);
    REQUIRE(r.speedSwitch.countdown >= 0);
}

void checkInstances() {
    for (Slot& s : host.slot) {
        if (s.handle == nullptr) continue;
        const auto* p = static_cast<const RotaryPlugin*>(s.handle);
        checkRotor(p->cabinet.horn);
        checkRotor(p->cabinet.drum);
    }
}

// The caller's floating-point mode for one call: rounding direction, whether
// flush-to-zero is already on, whether sticky exception flags are already set.
void enterCallerMode(unsigned mode) {
    static const int rounding[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    std::fesetround(rounding[mode & 3]);
    if ((mode & 4) != 0) {
        testhost::writeControl(testhost::readControl() | testhost::flushToZeroBits);
    }
    // Set as a host's earlier arithmetic leaves them; on x86 written into
    // MXCSR rather than raised, so that a run with exceptions trapped (as a
    // debugging host has them) does not stop here.
#if defined(__x86_64__)
    if ((mode & 8) != 0) testhost::writeControl(testhost::readControl() | 0x3f);
#else
    if ((mode & 8) != 0) std::feraiseexcept(FE_ALL_EXCEPT);
#endif
}

// Makes one host call under the caller's mode and checks the mode afterwards.
template <class Call>
void hostCall(unsigned mode, bool isRun, Call call) {
    enterCallerMode(mode);
    const std::uint64_t before = testhost::readControl();
    call();
    const std::uint64_t after = testhost::readControl();
    std::fesetenv(&homeEnv);
    if (isRun) {
        if (after != before) violated("run did not restore the caller's control word");
    } else if ((after & testhost::modeBits) != (before & testhost::modeBits)) {
        violated("a host call changed the caller's floating-point mode");
    }
}

void connectOutput(Slot& s, unsigned mode, int port, Target t) {
    s.output[port] = t;
    float* p = outputPointer(s, port);
    hostCall(mode, false,
             [&] { host.d->connect_port(s.handle, static_cast<std::uint32_t>(port), p); });
}

void connectControl(Slot& s, unsigned mode, std::uint32_t port, bool connected) {
    float* p = nullptr;
    if (connected && port >= firstControlPort && port < firstControlPort + parameterCount)
        p = &s.control[port - firstControlPort];
    // Ports past the last control get a pointer too: it must be ignored.
    if (connected && p == nullptr) p = s.buffer[0];
    hostCall(mode, false, [&] { host.d->connect_port(s.handle, port, p); });
}

void release(Slot& s, unsigned mode) {
    if (s.handle == nullptr) return;
    checkBuffers(nullptr, 0);  // before its buffers are reset
    if (s.life == Life::Active) hostCall(mode, false, [&] { host.d->deactivate(s.handle); });
    hostCall(mode, false, [&] { host.d->cleanup(s.handle); });
    s.handle = nullptr;
    s.life = Life::None;
    s.output[0] = s.output[1] = Unconnected;
}

double rateFor(Input& in) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double rates[] = {
        48000.0,
        44100.0,
        96000.0,
        192000.0,
        22050.0,
        8000.0,
        1.0,
        7.0,
        44100.5,
        1e6,
        static_cast<double>(std::numeric_limits<float>::max()),
        static_cast<double>(std::numeric_limits<float>::min()),  // smallest normal
        1.1754942e-38 /* just below it */,
        0.0,
        -0.0,
        -48000.0,
        std::nan(""),
        inf,
        -inf,
        1e300,
        1e-50,
        1e-40,
        3.5e38,
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        1000.0,
        4000.0,
        7.0e10 /* appended, so the corpus keeps its meaning: below the highest rate accepted */,
        7.1e10 /* and above it */};
    constexpr unsigned count = sizeof rates / sizeof rates[0];
    const unsigned choice = in.byte() & 0x7f;
    if (choice < count) return rates[choice];
    const std::uint64_t bits = in.u64();
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

void instantiate(Slot& s, unsigned mode, Input& in) {
    const std::uint8_t flags = in.byte();
    const double rate = rateFor(in);
    release(s, mode);
    bool expected = false;
    hostCall(mode, false, [&] {
        s.handle = host.d->instantiate(host.d, rate, "/nonexistent/", nullptr);
        // Rounded under the caller's mode, as the plugin rounds it, and only
        // when in range, quietly compared: no exception even when trapped.
        volatile double r = rate;
        const float f = std::isgreater(rate, 0.0) && std::islessequal(rate, vortalix::maxSampleRate)
                            ? static_cast<float>(r)
                            : 0.0f;
        expected =
            std::isnormal(f) && f > 0.0f && static_cast<double>(f) <= vortalix::maxSampleRate;
    });
    if (expected != (s.handle != nullptr))
        violated("instantiate", expected ? "refused a usable rate" : "accepted an unusable rate");
    if (s.handle == nullptr) return;
    s.life = Life::Created;
    for (std::size_t r = 0; r < parameterCount; ++r) s.control[r] = parameterTable[r].defaultValue;
    // A plain host connects every port; bit 0 leaves them all unconnected.
    if ((flags & 1) != 0) return;
    for (std::uint32_t r = 0; r < parameterCount; ++r)
        connectControl(s, mode, firstControlPort + r, true);
    connectOutput(s, mode, 0, OwnBuffer);
    connectOutput(s, mode, 1, OwnBuffer);
    if ((flags & 2) != 0) {
        hostCall(mode, false, [&] { host.d->activate(s.handle); });
        s.life = Life::Active;
    }
}

float paletteValue(Input& in, std::size_t row) {
    const ParameterSpec& param = parameterTable[row];
    const std::uint8_t c = in.byte();
    switch (c & 15) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return -std::numeric_limits<float>::quiet_NaN();
        case 2:
            return fromBits(0x7f800001);  // signalling NaN
        case 3:
            return std::numeric_limits<float>::infinity();
        case 4:
            return -std::numeric_limits<float>::infinity();
        case 5:
            return 0.0f;
        case 6:
            return -0.0f;
        case 7:
            return std::numeric_limits<float>::denorm_min();
        case 8:
            return -std::numeric_limits<float>::denorm_min();
        case 9:
            return fromBits(0x007fffff);  // largest denormal
        case 10:
            return fromBits(0x807fffff);
        case 11:
            return std::numeric_limits<float>::max();
        case 12:
            return -std::numeric_limits<float>::max();
        case 13:
            return (c & 16) != 0 ? param.maximum : param.minimum;
        case 14:
            return param.minimum +
                   (param.maximum - param.minimum) * (static_cast<float>(in.u16()) / 65535.0f);
        default:
            return fromBits(in.u32());
    }
}

void run(Slot& s, unsigned mode, std::uint32_t frames) {
    // The LV2 rules allow run only between activate and deactivate.
    if (s.life != Life::Active || frames > host.framesLeft) return;
    host.framesLeft -= frames;
    hostCall(mode, true, [&] { host.d->run(s.handle, frames); });
    checkBuffers(&s, frames);
}

// The encoding: each call is an op byte, then its operands. The op byte's low
// three bits choose the call, bit 3 the instance, bits 4-7 the caller's mode
// (rounding direction, flush-to-zero already on, exception flags already set).
//   0 instantiate   flags (bit 0: connect nothing, bit 1: activate), rate (index
//                   into the table, or 8 raw bytes)
//   1 cleanup       bit 0: cleanup(nullptr) instead
//   2 activate if not active, else deactivate; one ignored byte
//   3 output        bit 0: port, bits 1-2: unconnected, own buffer, the other's
//   4 control port  bits 0-3: port - firstControlPort (the last values lie
//                   past the last control), bit 7:
//                   disconnect; 0xff: port 0xffffffff
//   5 control value row, palette choice (and its operands)
//   6 run           frames (u16 mod 4097)
//   7 runs          count - 1 (low 4 bits), frames (u16 mod 4097)
// Calls that need an instance when the slot has none consume one byte.
void decode(Input& in) {
    while (in.n > 0) {
        const std::uint8_t op = in.byte();
        Slot& s = host.slot[(op >> 3) & 1];
        const unsigned mode = op >> 4;
        if (s.handle == nullptr && (op & 7) != 0) {
            in.byte();  // every other call needs an instance; keep the decoding aligned
            continue;
        }
        switch (op & 7) {
            case 0:
                instantiate(s, mode, in);
                break;
            case 1:
                if ((in.byte() & 1) != 0) {
                    hostCall(mode, false, [&] { host.d->cleanup(nullptr); });
                } else {
                    release(s, mode);
                }
                break;
            case 2: {
                const bool toActive = s.life != Life::Active;
                hostCall(mode, false, [&] {
                    if (toActive)
                        host.d->activate(s.handle);
                    else
                        host.d->deactivate(s.handle);
                });
                s.life = toActive ? Life::Active : Life::Inactive;
                in.byte();
                break;
            }
            case 3: {
                const std::uint8_t b = in.byte();
                connectOutput(s, mode, b & 1, static_cast<Target>((b >> 1) % 3));
                break;
            }
            case 4: {
                const std::uint8_t b = in.byte();
                static_assert(parameterCount < 16, "four bits reach every control and one past");
                const std::uint32_t port = b == 0xff ? 0xffffffffu : firstControlPort + (b & 15);
                connectControl(s, mode, port, (b & 0x80) == 0);
                break;
            }
            case 5: {
                const std::size_t row = in.byte() % parameterCount;
                s.control[row] = paletteValue(in, row);
                break;
            }
            case 6:
                run(s, mode, in.u16() % (maxFrames + 1));
                break;
            case 7: {
                const unsigned blocks = 1 + (in.byte() & 15);
                const std::uint32_t frames = in.u16() % (maxFrames + 1);
                for (unsigned i = 0; i < blocks; ++i) run(s, mode, frames);
                break;
            }
        }
        checkInstances();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fegetenv(&homeEnv);
    host.d = lv2_descriptor(0);
    if (host.d == nullptr || lv2_descriptor(1) != nullptr) violated("descriptor");
    for (float& f : sentinelFrames) std::memcpy(&f, &sentinel, sizeof f);
    for (Slot& s : host.slot) {
        fillSentinel(s.buffer[0], bufferFrames);
        fillSentinel(s.buffer[1], bufferFrames);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host.framesLeft = framesPerInput;
    Input in{data, size};
    decode(in);
    checkBuffers(nullptr, 0);
    for (Slot& s : host.slot) release(s, 0);
    return 0;
}
