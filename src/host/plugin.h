// The plugin instance behind the LV2 handle: two rotors, the port pointers the
// host connected, and the cache of control values last applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "../params/parameters.h"
#include "../rotor/rotor.h"

namespace vortalix {

// Port indices, as the bundle's RDF declares them.
enum Port : std::uint32_t {
    PortHornAngle = 0,
    PortDrumAngle = 1,
    PortFirstControl = 2,  // ports 2..15 follow the parameter table's rows
    PortCount = PortFirstControl + parameterCount,
};

struct RotaryPlugin {
    Rotor horn;
    Rotor drum;
    float* outputs[2] = {nullptr, nullptr};
    // Each control port, or `unconnected` where the host connected none.
    const float* controls[parameterCount];
    float lastValue[parameterCount] = {};
    bool seen[parameterCount] = {};
    // Raw bits of the value each row last looked at (noBits after activate).
    // The same bits again cannot change anything, so the walk skips them.
    // noBits is a NaN, which a row ignores anyway: a port holding it, or the
    // unconnected sentinel that holds it, leaves everything as it is.
    static constexpr std::uint32_t noBits = ~std::uint32_t{0};
    std::uint32_t lastBits[parameterCount];
    float unconnected;

    explicit RotaryPlugin(double sampleRate);
    // The port pointers may point into the instance.
    RotaryPlugin(const RotaryPlugin&) = delete;
    RotaryPlugin& operator=(const RotaryPlugin&) = delete;

    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);
    // What run does; the entry point takes it inline.
    void runBlock(std::uint32_t frames);

    // Walks the parameter table and calls the setter of every control whose
    // clamped value is new since the last activate.
    void applyControls();
    // Whether any row's bits differ from the last seen: most blocks change
    // nothing, so all rows are compared in one go, with one branch.
    bool controlsChanged() const;
    // A block in which some control changed: its rows, then the rotors.
    void applyAndRender(std::uint32_t frames, float* hornOut, float* drumOut, bool nearest);
    // The rotors' part of a block, in the given outputs.
    void render(std::uint32_t frames, float* hornOut, float* drumOut, bool nearest);
    // The walk row by row, once some row's bits differ from the last seen.
    void applyChangedRows();
    // One row of that walk, for a value whose bits differ from the last seen.
    void applyRow(std::size_t r, std::uint32_t bits);

    // Setters, one per table row; each receives the already clamped value.
    void setSpeed(float x);
    void setHornSlow(float x);
    void setHornFast(float x);
    void setDrumSlow(float x);
    void setDrumFast(float x);
    void setHornAccel(float x);
    void setHornBrake(float x);
    void setDrumAccel(float x);
    void setDrumBrake(float x);
    void setSwitchDelay(float x);
    void setStopMode(float x);
    void setHornStopAngle(float x);
    void setDrumStopAngle(float x);
    void setRampCurve(float x);
};

inline bool RotaryPlugin::controlsChanged() const {
    static_assert(parameterCount == 14, "the lanes below hold 14 rows");
#if defined(__aarch64__)
    // Four vectors of rows, each port's value loaded straight into its lane.
    const float* const* c = controls;
    float32x4_t a = vld1q_dup_f32(c[0]);
    a = vld1q_lane_f32(c[1], a, 1);
    a = vld1q_lane_f32(c[2], a, 2);
    a = vld1q_lane_f32(c[3], a, 3);
    float32x4_t b = vld1q_dup_f32(c[4]);
    b = vld1q_lane_f32(c[5], b, 1);
    b = vld1q_lane_f32(c[6], b, 2);
    b = vld1q_lane_f32(c[7], b, 3);
    float32x4_t d = vld1q_dup_f32(c[8]);
    d = vld1q_lane_f32(c[9], d, 1);
    d = vld1q_lane_f32(c[10], d, 2);
    d = vld1q_lane_f32(c[11], d, 3);
    float32x2_t e = vld1_dup_f32(c[12]);
    e = vld1_lane_f32(c[13], e, 1);
    const uint32x4_t diff =
        vorrq_u32(vorrq_u32(veorq_u32(vreinterpretq_u32_f32(a), vld1q_u32(lastBits)),
                            veorq_u32(vreinterpretq_u32_f32(b), vld1q_u32(lastBits + 4))),
                  veorq_u32(vreinterpretq_u32_f32(d), vld1q_u32(lastBits + 8)));
    const uint32x2_t all = vorr_u32(vorr_u32(vget_low_u32(diff), vget_high_u32(diff)),
                                    veor_u32(vreinterpret_u32_f32(e), vld1_u32(lastBits + 12)));
    return vget_lane_u64(vreinterpret_u64_u32(all), 0) != 0;
#else
    std::uint32_t diff = 0;
#pragma GCC unroll 14
    for (std::size_t r = 0; r < parameterCount; ++r) {
        std::uint32_t bits;
        std::memcpy(&bits, controls[r], sizeof bits);
        diff |= bits ^ lastBits[r];
    }
    return diff != 0;
#endif
}

// Highest sample rate instantiate accepts: above it the slowest speed change
// no longer registers in a rotor's speed (derived in plugin.cpp).
extern const double maxSampleRate;

// Speed selector rule: strictly above 1.5 is Fast, strictly above 0.5 is Slow.
SpeedMode selectorMode(float x);

}  // namespace vortalix
