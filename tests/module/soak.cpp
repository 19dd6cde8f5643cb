// Soak: one instance runs for a long stretch of audio at 48 kHz, mostly at fast
// speed, with a control change every second and, every two minutes, a stop at
// an angle. Every output frame must be an angle in [0, 10], each rotor's phase
// must stay in [0, 1) and its speed finite, and every stop-at-angle run must
// land exactly on its angle and stay there.
// Usage: soak [SECONDS]   (audio seconds; default 86400, one day)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "host/plugin.h"

using vortalix::parameterCount;
using vortalix::parameterTable;
using vortalix::RotaryPlugin;
using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t block = 480;  // 10 ms
constexpr std::uint32_t blocksPerSecond = 100;
constexpr long fastSeconds = 120;    // between two stops
constexpr long landingLimit = 1800;  // seconds a stop may take at worst

// An unknown symbol fails the build.
enum Row : std::size_t {
    Speed = vortalix::parameterRow("speed"),
    StopMode = vortalix::parameterRow("stopMode"),
    HornStopAngle = vortalix::parameterRow("hornStopAngle"),
    DrumStopAngle = vortalix::parameterRow("drumStopAngle"),
};

struct Soak {
    RotaryPlugin plugin{rate};
    float control[parameterCount];
    float out[2][block];
    std::mt19937_64 rng{20240601};
    long second = 0;
    long changes = 0;
    long landed = 0;
    long longestStop = 0;

    Soak() {
        for (std::size_t r = 0; r < parameterCount; ++r) {
            control[r] = parameterTable[r].defaultValue;
            plugin.connectPort(parameterTable[r].port, &control[r]);
        }
        plugin.connectPort(0, out[0]);
        plugin.connectPort(1, out[1]);
        control[Speed] = 2.0f;
        plugin.activate();
    }

    [[noreturn]] void fail(const char* what) const {
        std::fprintf(stderr, "soak: %s at %ld s of audio (%ld control changes, %ld runs landed)\n",
                     what, second, changes, landed);
        std::exit(1);
    }

    float inRange(std::size_t row) {
        const float u = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        return parameterTable[row].minimum +
               u * (parameterTable[row].maximum - parameterTable[row].minimum);
    }

    // One of the settings that shape the motion: every control but the
    // selector and what a stop sets (stop mode and the landing angles), which
    // stay as the stop set them.
    void changeMotionSetting() {
        static const std::vector<std::size_t> rows = [] {
            std::vector<std::size_t> motion;
            for (std::size_t r = 0; r < parameterCount; ++r)
                if (r != Speed && r != StopMode && r != HornStopAngle && r != DrumStopAngle)
                    motion.push_back(r);
            return motion;
        }();
        const std::size_t row = rows[rng() % rows.size()];
        control[row] = inRange(row);
        ++changes;
    }

    void checkRotor(const Rotor& r) const {
        if (!(r.phase >= 0.0 && r.phase < 1.0)) fail("phase outside [0, 1)");
        if (!(std::isfinite(r.currentSpeed) && r.currentSpeed >= 0.0))
            fail("speed not finite or negative");
    }

    // One output's block and its rotor after it; see runSecond.
    void checkPort(int port, bool stopping, bool& resting) {
        const Rotor& r = port == 0 ? plugin.cabinet.horn : plugin.cabinet.drum;
        const float rest = vortalix::scalePhase(r.stopAngle);
        for (float v : out[port]) {
            if (!(v >= 0.0f && v <= 10.0f)) fail("output outside [0, 10] or NaN");
            if (resting && v != rest) fail("rotor moved off its stop angle");
        }
        checkRotor(r);
        if (stopping && !resting && r.speedSwitch.inForce == SpeedMode::Stop && !r.stopping &&
            r.currentSpeed == 0.0) {
            // Stop took effect while the rotor turned, with stop mode on:
            // this is the end of a stop-at-angle run.
            if (r.phase != r.stopAngle || out[port][block - 1] != rest)
                fail("stop run missed its angle");
            resting = true;
            ++landed;
        }
    }

    // One second of blocks. During a stop it marks each rotor whose run has
    // ended in `resting` and holds it to its angle from then on.
    void runSecond(bool stopping, bool resting[2]) {
        for (std::uint32_t b = 0; b < blocksPerSecond; ++b) {
            plugin.run(block);
            for (int port = 0; port < 2; ++port) checkPort(port, stopping, resting[port]);
        }
        ++second;
    }

    void run(long seconds) {
        while (second < seconds) {
            // Fast speed, a change every second.
            for (long s = 0; s < fastSeconds && second < seconds; ++s) {
                changeMotionSetting();
                bool moving[2] = {false, false};
                runSecond(false, moving);
            }
            if (second >= seconds) break;
            // Stop at new angles; keep changing the motion every second until both rest.
            control[StopMode] = 1.0f;
            control[HornStopAngle] = inRange(HornStopAngle);
            control[DrumStopAngle] = inRange(DrumStopAngle);
            control[Speed] = 0.0f;
            changes += 4;
            bool resting[2] = {false, false};
            const long start = second;
            runSecond(true, resting);
            while (!(resting[0] && resting[1])) {
                if (second - start > landingLimit) fail("stop run did not end");
                changeMotionSetting();
                runSecond(true, resting);
            }
            if (second - start > longestStop) longestStop = second - start;
            control[Speed] = 2.0f;
            control[StopMode] = (rng() & 1) != 0 ? 1.0f : 0.0f;
            changes += 2;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    long seconds = 86400;
    char* end = nullptr;
    if (argc > 1) seconds = std::strtol(argv[1], &end, 10);
    if (seconds <= 0 || (argc > 1 && (end == argv[1] || *end != '\0'))) {
        std::fprintf(stderr, "usage: soak [SECONDS]\n");
        return 2;
    }
    static Soak soak;  // large buffers: not on the stack
    const auto t0 = std::chrono::steady_clock::now();
    soak.run(seconds);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double frames = static_cast<double>(soak.second) * rate;
    std::printf(
        "soak passed: %ld s of audio at 48 kHz (%.4g frames per output) in %.1f s, "
        "%ld control changes, %ld stop-at-angle runs landed (longest stop %ld s)\n",
        soak.second, frames, wall, soak.changes, soak.landed, soak.longestStop);
    return 0;
}
