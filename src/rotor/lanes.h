// The loops that carry two rotors at once, each architecture's form side by
// side. On AArch64 the two rotors are the two lanes of one vector: each lane
// does exactly the scalar operations of samples.h, in the same order and
// rounding, with comparisons as all-ones masks and choices as bit selects.
// Besides halving the instructions, that keeps a loop body one basic block
// (GCC would turn a floating-point ?: whose operand needs computing into a
// branch), so nothing waits on a flag. Elsewhere the plain fallback: the stop
// runs as two scalar chains in one loop, and no ramp pair (two scalar chains
// in one loop are slower on x86_64 than one rotor's loop after the other).
#pragma once

#include <cstdint>

#include "arithmetic.h"
#include "rotor.h"
#include "samples.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vortalix {

// Whether two rotors' ramps can run as one pair (see rampPairChoice).
#if defined(__aarch64__)
inline constexpr bool rampPairs = true;
#else
inline constexpr bool rampPairs = false;
#endif

// Which ramp pair carries both rotors, if one does.
struct RampPairChoice {
    bool fits;
    bool rising;
    bool blended;
};

#if defined(__aarch64__)

namespace lane {

using Lanes = float64x2_t;
using Mask = uint64x2_t;

inline Lanes of(double a, double b) { return vsetq_lane_f64(b, vdupq_n_f64(a), 1); }
inline Lanes pick(Mask m, Lanes x, Lanes y) { return vbslq_f64(m, x, y); }
inline Mask lessThan(Lanes a, Lanes b) { return vcltq_f64(a, b); }
inline Mask atLeast(Lanes a, Lanes b) { return vcgeq_f64(a, b); }
inline bool allSet(Mask m) { return vminvq_u32(vreinterpretq_u32_u64(m)) != 0; }
inline bool anySet(Mask m) { return vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0; }

// quotient of arithmetic.h, per lane.
template <bool Fused>
inline Lanes quotient(Lanes a, Lanes rate, Lanes y) {
    if constexpr (Fused) {
        const Lanes q = vmulq_f64(a, y);
        return vfmaq_f64(q, vfmsq_f64(a, q, rate), y);
    } else {
        return vdivq_f64(a, rate);
    }
}

// advanceBelowOne, per lane.
inline Lanes advanceBelowOne(Lanes phase, Lanes inc) {
    const Lanes one = vdupq_n_f64(1.0);
    const Lanes s = vaddq_f64(phase, inc);
    return pick(atLeast(s, one), vsubq_f64(s, one), s);
}

// scalePhase of each lane, lane 0 written before lane 1.
inline void store(Lanes phase, float* first, float* second) {
    const float32x2_t v = vmul_n_f32(vcvt_f32_f64(phase), outputPerTurn);
    vst1_lane_f32(first, v, 0);
    vst1_lane_f32(second, v, 1);
}

}  // namespace lane

// Whether the two stop runs of a pair go in the lanes (their steps small:
// see Rotor::smallStopSteps); otherwise render.cpp steps them as two scalar
// chains in one loop.
inline constexpr bool stopPairLanes = true;

// The pair's stop loop of render.cpp in the lanes: stopSample on both rotors,
// frame by frame, until either run ends or the frames run out, storing every
// frame on which both go on. Returns the frames stepped; the values are the
// loop's registers, and a lane whose run ends keeps its distance and phase,
// as stopSample leaves them.
template <bool Fused>
inline __attribute__((always_inline)) std::uint32_t stopPairInLanes(
    const Rotor& first, float* firstOut, const Rotor& second, float* secondOut,
    std::uint32_t frames, double& pa, double& va, double& da, double& pb, double& vb, double& db,
    bool& goingA, bool& goingB) {
    using namespace lane;
    std::uint32_t done = 0;
    Lanes ph = of(pa, pb);
    Lanes speed = of(va, vb);
    Lanes distance = of(da, db);
    const Lanes twoDecel = of(first.twoDecel, second.twoDecel);
    const Lanes cap = of(first.stopSpeedCap, second.stopSpeedCap);
    const Lanes accel = of(first.accelStep, second.accelStep);
    const Lanes rate = of(first.sampleRate, second.sampleRate);
    const Lanes y = of(first.rateReciprocal, second.rateReciprocal);
    const Lanes zero = vdupq_n_f64(0.0);
    const Lanes least = vdupq_n_f64(stopThreshold);
    Mask going;
    for (; done < frames; ++done) {
        const Lanes left = pick(lessThan(distance, zero), zero, distance);  // greater(distance, 0)
        const Lanes root = vsqrtq_f64(vmulq_f64(twoDecel, left));
        const Lanes v = pick(lessThan(cap, root), cap, root);  // lesser(root, cap)
        const Lanes moved = vaddq_f64(speed, accel);
        speed = pick(lessThan(moved, v), moved, v);  // lesser(v, moved)
        const Lanes inc = quotient<Fused>(speed, rate, y);
        // distance >= stopThreshold && inc < distance
        going = vandq_u64(atLeast(distance, least), lessThan(inc, distance));
        // Worked out before the exit test, which an in-order core would
        // otherwise wait for; on the way on, no select lengthens the
        // chain through the distance.
        const Lanes nextDistance = vsubq_f64(distance, inc);
        const Lanes nextPhase = advanceBelowOne(ph, inc);
        if (__builtin_expect(!allSet(going), 0)) {
            distance = pick(going, nextDistance, distance);
            ph = pick(going, nextPhase, ph);
            break;
        }
        distance = nextDistance;
        ph = nextPhase;
        store(ph, firstOut + done, secondOut + done);
    }
    pa = vgetq_lane_f64(ph, 0), va = vgetq_lane_f64(speed, 0), da = vgetq_lane_f64(distance, 0);
    pb = vgetq_lane_f64(ph, 1), vb = vgetq_lane_f64(speed, 1), db = vgetq_lane_f64(distance, 1);
    goingA = vgetq_lane_u64(going, 0) != 0;
    goingB = vgetq_lane_u64(going, 1) != 0;
    return done;
}

// Whether one ramp pair carries both rotors toward the given targets, as a
// scalar statement:
//   for each rotor: currentSpeed != target && max(currentSpeed, target) < sampleRate
//   (on its way to another speed, below a turn per sample),
//   and (first rising) == (second rising), rising = currentSpeed < target,
//   and (first.rampCurve == 0) == (second.rampCurve == 0).
// All lanes are tested at once: no speed is NaN, and the sign of a zero does
// not matter here.
inline RampPairChoice rampPairChoice(const Rotor& first, const Rotor& second, double targetA,
                                     double targetB) {
    using namespace lane;
    const Lanes speed = of(first.currentSpeed, second.currentSpeed);
    const Lanes target = of(targetA, targetB);
    const Lanes rate = of(first.sampleRate, second.sampleRate);
    const Mask fits = vbicq_u64(lessThan(vmaxq_f64(speed, target), rate), vceqq_f64(speed, target));
    const Mask up = lessThan(speed, target);
    const Mask linear = vceqzq_f64(of(first.rampCurve, second.rampCurve));
    // Lane 0: the rotors' directions differ; lane 1: their kinds of ramp.
    const Mask differ = veorq_u64(vtrn1q_u64(up, linear), vtrn2q_u64(up, linear));
    // No lane differs and both fit: (differ | ~fits) all clear.
    return {!anySet(vornq_u64(differ, fits)), vgetq_lane_u64(up, 0) != 0,
            vgetq_lane_u64(linear, 0) == 0};
}

// Both rotors on a ramp of one kind in one direction: one loop until either
// arrives at its target (that frame included) or the frames run out; returns
// the frames done. Each lane does what rampLinear or rampBlended does, the
// arrival (their clamp or snap) as a select.
template <bool Rising, bool Blended, bool Fused>
inline __attribute__((always_inline)) std::uint32_t rampPair(Rotor& first, float* firstOut,
                                                             Rotor& second, float* secondOut,
                                                             std::uint32_t frames, double targetA,
                                                             double targetB) {
    using namespace lane;
    std::uint32_t i = 0;
    if (frames == 0) return 0;
    const Lanes target = of(targetA, targetB);
    const Lanes rate = of(first.sampleRate, second.sampleRate);
    const Lanes y = of(first.rateReciprocal, second.rateReciprocal);
    const Lanes step =
        Rising ? of(first.accelStep, second.accelStep) : of(first.brakeStep, second.brakeStep);
    const Lanes k =
        Rising ? of(first.accelCoef, second.accelCoef) : of(first.brakeCoef, second.brakeCoef);
    const Lanes wLinear = of(first.linearWeight, second.linearWeight);
    const Lanes wExpo = of(first.rampCurve, second.rampCurve);
    const Lanes near = vdupq_n_f64(snapGap);
    // The next frame's speed and increment from this frame's speed; `mask`
    // is all ones in a lane that has arrived (blended: snapped) or, linear,
    // in one that has not.
    struct Next {
        Lanes speed, inc;
        Mask mask;
        bool arrives() const { return Blended ? anySet(mask) : !allSet(mask); }
    };
    auto next = [&](Lanes speed) {
        Next n;
        if constexpr (Blended) {
            // lesser(target, speed + step) or greater(target, speed - step)
            const Lanes moved = Rising ? vaddq_f64(speed, step) : vsubq_f64(speed, step);
            const Lanes linear = Rising ? pick(lessThan(moved, target), moved, target)
                                        : pick(lessThan(target, moved), moved, target);
            const Lanes expo = vaddq_f64(speed, vmulq_f64(k, vsubq_f64(target, speed)));
            const Lanes b = vaddq_f64(vmulq_f64(wLinear, linear), vmulq_f64(wExpo, expo));
            // |target - b| < snapGap in one comparison: false for a NaN, as the two are.
            n.mask = vcaltq_f64(vsubq_f64(target, b), near);
            n.speed = pick(n.mask, target, b);
        } else {
            // Rising: speed + step < target; falling: speed - step > target.
            const Lanes moved = Rising ? vaddq_f64(speed, step) : vsubq_f64(speed, step);
            n.mask = Rising ? lessThan(moved, target) : lessThan(target, moved);
            n.speed = pick(n.mask, moved, target);
        }
        n.inc = quotient<Fused>(n.speed, rate, y);
        return n;
    };
    // Two frames in flight: the next frame's speed chain overlaps this
    // frame's phase and output, which an in-order core cannot reorder itself.
    Lanes ph = of(first.phase, second.phase);
    Next now = next(of(first.currentSpeed, second.currentSpeed));
    for (;;) {
        const Next later = next(now.speed);
        ph = advanceBelowOne(ph, now.inc);
        store(ph, firstOut + i, secondOut + i);
        ++i;
        if (__builtin_expect(now.arrives() || i == frames, 0)) break;
        now = later;
    }
    first.currentSpeed = vgetq_lane_f64(now.speed, 0), first.phase = vgetq_lane_f64(ph, 0);
    second.currentSpeed = vgetq_lane_f64(now.speed, 1), second.phase = vgetq_lane_f64(ph, 1);
    return i;
}

#else

inline constexpr bool stopPairLanes = false;

// Not defined: only named, in a branch that stopPairLanes discards.
template <bool Fused>
std::uint32_t stopPairInLanes(const Rotor&, float*, const Rotor&, float*, std::uint32_t, double&,
                              double&, double&, double&, double&, double&, bool&, bool&);

// No ramp pair: each rotor takes its own loop in turn.
inline RampPairChoice rampPairChoice(const Rotor&, const Rotor&, double, double) {
    return {false, false, false};
}

template <bool Rising, bool Blended, bool Fused>
inline std::uint32_t rampPair(Rotor&, float*, Rotor&, float*, std::uint32_t, double, double) {
    return 0;  // not reached: rampPairChoice never fits
}

#endif

}  // namespace vortalix
