#include "rotor.h"

#include <cmath>
#include <limits>

#include "exp_version.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vortalix {
namespace {

double frac(double x) { return x - std::floor(x); }

// frac(phase + inc) for a phase in [0, 1) and inc >= 0. While the increment is
// below a turn the sum is below 2 and subtracting 1 is exact, so this equals
// frac without its floor, which costs a dozen instructions on x86_64.
inline double advance(double phase, double inc) {
    double s = phase + inc;
    if (s >= 1.0) {
        s -= 1.0;
        if (s >= 1.0) s -= std::floor(s);
    }
    return s;
}

// The same for an increment known to be below one turn.
inline double advanceBelowOne(double phase, double inc) {
    const double s = phase + inc;
    return s >= 1.0 ? s - 1.0 : s;
}

#if defined(__aarch64__)
// Two rotors as the two lanes of one vector, for the loops that carry both:
// each lane does exactly the scalar operations, in the same order and
// rounding, with comparisons as all-ones masks and choices as bit selects.
// Besides halving the instructions, that keeps the loop body one basic block
// (GCC would turn a floating-point ?: whose operand needs computing into a
// branch), so nothing waits on a flag.
using Lanes = float64x2_t;
using LaneMask = uint64x2_t;

inline Lanes lanes(double a, double b) { return vsetq_lane_f64(b, vdupq_n_f64(a), 1); }
inline Lanes pick(LaneMask m, Lanes x, Lanes y) { return vbslq_f64(m, x, y); }
inline LaneMask lessThan(Lanes a, Lanes b) { return vcltq_f64(a, b); }
inline LaneMask atLeast(Lanes a, Lanes b) { return vcgeq_f64(a, b); }
inline bool allSet(LaneMask m) { return vminvq_u32(vreinterpretq_u32_u64(m)) != 0; }
inline bool anySet(LaneMask m) { return vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0; }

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
    const float32x2_t v = vmul_n_f32(vcvt_f32_f64(phase), 10.0f);
    vst1_lane_f32(first, v, 0);
    vst1_lane_f32(second, v, 1);
}
#endif

}  // namespace

// The quotient in any rounding mode is one of the two doubles around 1 / rate,
// the residual 1 - c * rate of each is exact, and the smaller one belongs to
// the nearer.
double nearestReciprocal(double rate) {
    const double y = 1.0 / rate;
    if constexpr (!fusedQuotients) return y;
    const double r = std::fma(-y, rate, 1.0);
    if (r == 0.0) return y;
    const double other = std::nextafter(y, r > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
    return std::fabs(std::fma(-other, rate, 1.0)) < std::fabs(r) ? other : y;
}

namespace {

// Plain comparisons rather than fmin/fmax: no operand is ever NaN here, and
// these compile to single instructions instead of library calls.
double lesser(double a, double b) { return b < a ? b : a; }
double greater(double a, double b) { return b > a ? b : a; }

// One-pole coefficient that closes all but e^-5 (about 0.67 %) of the gap in t seconds.
double coef(double sampleRate, double t) { return 1.0 - std::exp(-5.0 / (sampleRate * t)); }

// Shortest acceleration or braking time; below it the ramps would be a jump.
constexpr float minRampTime = 0.01f;

// Samples for a delay in seconds, rounded half away from zero; saturates
// instead of overflowing for absurd rates.
std::int64_t delaySamples(double seconds, double sampleRate) {
    const double samples = std::round(seconds * sampleRate);
    constexpr double limit = 9.2e18;
    return samples < limit ? static_cast<std::int64_t>(samples)
                           : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

Rotor::Rotor(double rate, const RotorDefaults& d)
    : sampleRate(rate),
      slowSpeed(d.slowSpeed),
      fastSpeed(d.fastSpeed),
      accelTime(d.accelTime),
      brakeTime(d.brakeTime),
      currentSpeed(d.slowSpeed),
      rateReciprocal(nearestReciprocal(rate)) {
    accelCoef = coef(sampleRate, accelTime);
    brakeCoef = coef(sampleRate, brakeTime);
    updateSteps();
}

void Rotor::updateSteps() {
    accelStep = fastSpeed / (sampleRate * accelTime);
    brakeStep = fastSpeed / (sampleRate * brakeTime);
    twoDecel = 2.0 * (fastSpeed / brakeTime);
}

double Rotor::speedFor(SpeedMode mode) const {
    switch (mode) {
        case SpeedMode::Fast:
            return fastSpeed;
        case SpeedMode::Slow:
            return slowSpeed;
        case SpeedMode::Stop:
            break;
    }
    return 0.0;
}

void Rotor::setSlowSpeed(float x) { slowSpeed = x; }

void Rotor::setFastSpeed(float x) {
    fastSpeed = x;
    updateSteps();
}

void Rotor::setAccelTime(float x) {
    accelTime = x < minRampTime ? minRampTime : x;
    accelCoef = coef(sampleRate, accelTime);
    brakeCoef = coef(sampleRate, brakeTime);
    updateSteps();
}

void Rotor::setBrakeTime(float x) {
    brakeTime = x < minRampTime ? minRampTime : x;
    accelCoef = coef(sampleRate, accelTime);
    brakeCoef = coef(sampleRate, brakeTime);
    updateSteps();
}

void Rotor::setSwitchDelay(float x) { switchDelay = x < 0.0f ? 0.0f : x; }

void Rotor::setRampCurve(float x) {
    rampCurve = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    linearWeight = 1.0 - rampCurve;
}

void Rotor::setStopMode(float x) { stopMode = x > 0.5f; }

void Rotor::setStopAngle(float degrees) {
    // Degrees to turns in single precision, as the port value arrives; 360 wraps to 0.
    const float t = degrees * 0.0027777778f;
    stopAngle = t - std::floor(t);
}

void Rotor::setMode(SpeedMode mode) {
    if (mode == targetMode) return;
    targetMode = mode;
    delayCounter = mode != currentMode ? delaySamples(switchDelay, sampleRate) : 0;
}

void Rotor::resetToTarget() {
    delayCounter = 0;
    currentMode = targetMode;
    stopping = false;
    currentSpeed = speedFor(currentMode);
    phase = (currentMode == SpeedMode::Stop && stopMode) ? stopAngle : 0.0;
}

double Rotor::step() {
    if constexpr (fusedQuotients) {
        if (roundsToNearest) return stepWith<true>();
    }
    return stepWith<false>();
}

template <bool Fused>
inline double Rotor::perSample(double speed) const {
    return quotient<Fused>(speed, sampleRate, rateReciprocal);
}

template <bool Fused>
double Rotor::stepWith() {
    if (targetMode != currentMode) {
        if (delayCounter == 0) {
            currentMode = targetMode;
            stopping = false;
            if (currentMode == SpeedMode::Stop && stopMode && currentSpeed != 0.0) {
                beginStop();
                stopStep<Fused>();
                return phase;
            }
        } else {
            --delayCounter;
        }
    }
    if (stopping) {
        stopStep<Fused>();
        return phase;
    }

    const double next = rampCurve != 0.0 ? nextSpeed<true>(currentSpeed, speedFor(currentMode))
                                         : nextSpeed<false>(currentSpeed, speedFor(currentMode));
    currentSpeed = next;
    phase = advance(phase, perSample<Fused>(next));
    return phase;
}

// One sample of the ramp from `speed` toward `target`: linear at the rate set
// by fastSpeed and the ramp time, blended with a one-pole approach.
template <bool Blended>
inline double Rotor::nextSpeed(double speed, double target) const {
    double linear;
    double k;
    if (target > speed) {
        linear = lesser(target, speed + accelStep);
        k = accelCoef;
    } else {
        linear = greater(target, speed - brakeStep);
        k = brakeCoef;
    }
    if (!Blended) return linear;
    const double expo = speed + k * (target - speed);
    const double b = linearWeight * linear + rampCurve * expo;
    return std::fabs(target - b) < 0.001 ? target : b;
}

void Rotor::beginStop() {
    stopSpeedCap = greater(slowSpeed, currentSpeed);
    double d = frac(stopAngle - phase);
    const double brakingDistance = stopSpeedCap * stopSpeedCap * (brakeTime * 0.5) / fastSpeed;
    // Too close to brake in time: go round as many more whole turns as braking needs.
    if (brakingDistance > d) d = d + std::ceil(brakingDistance - d);
    stopDistance = d;
    stopping = true;
}

// One sample of a stop-at-angle run on values the caller may keep in
// registers. Returns false when the run ends on this sample; the caller then
// puts the rotor at its stop angle.
// SmallSteps: the cap is at most half the sample rate, so every increment is
// below half a turn and the phase wraps with one comparison.
template <bool Fused, bool SmallSteps>
inline bool Rotor::stopSample(double& ph, double& speed, double& distance) const {
    // The speed from which braking at the configured deceleration ends exactly
    // after the remaining distance, never above the cap.
    const double v = lesser(std::sqrt(twoDecel * greater(distance, 0.0)), stopSpeedCap);
    // Not above the speed it has, v is not above speed + accelStep either, so
    // one comparison serves braking and catching up alike.
    speed = lesser(v, speed + accelStep);
    const double inc = perSample<Fused>(speed);
    // The run goes on for thousands of samples and ends once: that path falls
    // through, with both conditions taken together rather than as two branches.
    const bool goesOn = (distance >= 1e-7) & (inc < distance);
    if (__builtin_expect(goesOn, 1)) {
        distance = distance - inc;
        ph = SmallSteps ? advanceBelowOne(ph, inc) : advance(ph, inc);
        return true;
    }
    return false;
}

void Rotor::endStop() {
    phase = stopAngle;
    currentSpeed = 0.0;
    stopping = false;
}

template <bool Fused>
void Rotor::stopStep() {
    if (!stopSample<Fused, false>(phase, currentSpeed, stopDistance)) endStop();
}

// Block rendering takes the samples in runs that share one kind of step, so
// each run is a tight loop over values held in registers; every sample is
// still the one step() would give.
void Rotor::render(float* out, std::uint32_t frames) {
    if constexpr (fusedQuotients) {
        if (roundsToNearest) return renderWith<true>(out, frames);
    }
    renderWith<false>(out, frames);
}

template <bool Fused>
void Rotor::renderWith(float* out, std::uint32_t frames) {
    float* const end = out + frames;
    while (out != end) {
        if (targetMode == currentMode) {
            out = stopping ? runStop<Fused>(out, end) : follow<Fused>(out, end);
        } else if (delayCounter == 0 || stopping) {
            // The sample on which a change takes effect, and a run counting
            // down a switch, go one by one.
            *out++ = scalePhase(stepWith<Fused>());
        } else {
            // Until the countdown ends, the mode in force carries on.
            const auto left = static_cast<std::uint64_t>(end - out);
            const auto n = static_cast<std::int64_t>(left) < delayCounter
                               ? left
                               : static_cast<std::uint64_t>(delayCounter);
            delayCounter -= static_cast<std::int64_t>(n);
            out = follow<Fused>(out, out + n);
        }
    }
}

// Samples that follow the mode in force, with no change due and no run:
// the ramp toward its speed, then cruising at it.
template <bool Fused>
float* Rotor::follow(float* out, float* end) {
    const double target = speedFor(currentMode);
    if (currentSpeed != target) {
        if (greater(currentSpeed, target) >= sampleRate) {
            // A turn or more per sample (a host rate below the rotor's speed):
            // the plain step, which wraps any increment.
            while (out != end) {
                currentSpeed = rampCurve != 0.0 ? nextSpeed<true>(currentSpeed, target)
                                                : nextSpeed<false>(currentSpeed, target);
                *out++ = scalePhase(phase = advance(phase, perSample<Fused>(currentSpeed)));
            }
            return out;
        }
        if (rampCurve != 0.0) {
            out = target > currentSpeed ? rampBlended<true, Fused>(out, end, target)
                                        : rampBlended<false, Fused>(out, end, target);
        } else {
            out = target > currentSpeed ? rampLinear<true, Fused>(out, end, target)
                                        : rampLinear<false, Fused>(out, end, target);
        }
    }
    return out != end ? cruise<Fused>(out, end) : out;
}

// A linear ramp never passes its target, so its direction holds until it
// arrives there, on the sample whose step would reach or pass it.
template <bool Rising, bool Fused>
float* Rotor::rampLinear(float* out, float* end, double target) {
    double speed = currentSpeed;
    double ph = phase;
    const double rate = sampleRate;
    const double y = rateReciprocal;
    const double step = Rising ? accelStep : brakeStep;
    while (out != end) {
        const double next = Rising ? speed + step : speed - step;
        if (Rising ? !(next < target) : !(next > target)) {
            speed = target;
            *out++ = scalePhase(ph = advanceBelowOne(ph, quotient<Fused>(speed, rate, y)));
            break;
        }
        speed = next;
        *out++ = scalePhase(ph = advanceBelowOne(ph, quotient<Fused>(speed, rate, y)));
    }
    currentSpeed = speed;
    phase = ph;
    return out;
}

// A blend of two approaches that each stay on their side of the target
// cannot pass it either, and it arrives only by the snap.
template <bool Rising, bool Fused>
float* Rotor::rampBlended(float* out, float* end, double target) {
    double speed = currentSpeed;
    double ph = phase;
    // Locals, so that the compiler keeps them in registers across the stores.
    const double rate = sampleRate;
    const double y = rateReciprocal;
    const double step = Rising ? accelStep : brakeStep;
    const double k = Rising ? accelCoef : brakeCoef;
    const double wLinear = linearWeight;
    const double wExpo = rampCurve;
    while (out != end) {
        const double linear = Rising ? lesser(target, speed + step) : greater(target, speed - step);
        const double expo = speed + k * (target - speed);
        const double b = wLinear * linear + wExpo * expo;
        // The one-pole curve never arrives by itself; snap once within 0.001 Hz.
        // |d| < 0.001, tested on the side the ramp comes from first.
        const double d = target - b;
        if (Rising ? d < 0.001 && d > -0.001 : d > -0.001 && d < 0.001) {
            speed = target;
            *out++ = scalePhase(ph = advanceBelowOne(ph, quotient<Fused>(speed, rate, y)));
            break;
        }
        speed = b;
        *out++ = scalePhase(ph = advanceBelowOne(ph, quotient<Fused>(speed, rate, y)));
    }
    currentSpeed = speed;
    phase = ph;
    return out;
}

// At the target speed the phase gains the same increment every sample.
template <bool Fused>
float* Rotor::cruise(float* out, float* end) {
    const double inc = perSample<Fused>(currentSpeed);
    double ph = phase;
    if (inc < 1.0) {
        while (out != end) *out++ = scalePhase(ph = advanceBelowOne(ph, inc));
    } else {
        while (out != end) *out++ = scalePhase(ph = advance(ph, inc));
    }
    phase = ph;
    return out;
}

// Steps a stop-at-angle run until it ends or the frames run out.
// Out of line: inlined, its registers would make every block's dispatch save
// and restore more.
template <bool Fused>
__attribute__((noinline)) float* Rotor::runStop(float* out, float* end) {
    return smallStopSteps() ? runStopWith<Fused, true>(out, end)
                            : runStopWith<Fused, false>(out, end);
}

template <bool Fused, bool SmallSteps>
inline float* Rotor::runStopWith(float* out, float* end) {
    double ph = phase;
    double speed = currentSpeed;
    double distance = stopDistance;
    while (out != end) {
        if (__builtin_expect(!stopSample<Fused, SmallSteps>(ph, speed, distance), 0)) {
            stopDistance = distance;
            endStop();
            *out++ = scalePhase(phase);
            return out;
        }
        *out++ = scalePhase(ph);
    }
    phase = ph;
    currentSpeed = speed;
    stopDistance = distance;
    return out;
}

// Both rotors in a stop-at-angle run: one loop, until either run ends (that
// frame included) or the frames run out; returns the frames done.
template <bool Fused, bool SmallSteps>
inline __attribute__((always_inline)) std::uint32_t Rotor::stopPair(Rotor& first, float* firstOut,
                                                                    Rotor& second, float* secondOut,
                                                                    std::uint32_t frames) {
    std::uint32_t done = 0;
    double pa = first.phase, va = first.currentSpeed, da = first.stopDistance;
    double pb = second.phase, vb = second.currentSpeed, db = second.stopDistance;
    bool goingA = true, goingB = true;
#if defined(__aarch64__)
    if constexpr (SmallSteps) {
        // stopSample in each lane; a lane whose run ends keeps its distance
        // and phase, as stopSample leaves them.
        Lanes ph = lanes(pa, pb), speed = lanes(va, vb), distance = lanes(da, db);
        const Lanes twoDecel = lanes(first.twoDecel, second.twoDecel);
        const Lanes cap = lanes(first.stopSpeedCap, second.stopSpeedCap);
        const Lanes accel = lanes(first.accelStep, second.accelStep);
        const Lanes rate = lanes(first.sampleRate, second.sampleRate);
        const Lanes y = lanes(first.rateReciprocal, second.rateReciprocal);
        const Lanes zero = vdupq_n_f64(0.0), least = vdupq_n_f64(1e-7);
        LaneMask going;
        for (; done < frames; ++done) {
            const Lanes left =
                pick(lessThan(distance, zero), zero, distance);  // greater(distance, 0)
            const Lanes root = vsqrtq_f64(vmulq_f64(twoDecel, left));
            const Lanes v = pick(lessThan(cap, root), cap, root);  // lesser(root, cap)
            const Lanes moved = vaddq_f64(speed, accel);
            speed = pick(lessThan(moved, v), moved, v);  // lesser(v, moved)
            const Lanes inc = quotient<Fused>(speed, rate, y);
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
    } else
#endif
    {
        for (; done < frames; ++done) {
            goingA = first.stopSample<Fused, SmallSteps>(pa, va, da);
            goingB = second.stopSample<Fused, SmallSteps>(pb, vb, db);
            if (__builtin_expect(!(goingA & goingB), 0)) break;
            firstOut[done] = scalePhase(pa);
            secondOut[done] = scalePhase(pb);
        }
    }
    first.phase = pa, first.currentSpeed = va, first.stopDistance = da;
    second.phase = pb, second.currentSpeed = vb, second.stopDistance = db;
    if (done < frames) {
        // One run ended on this frame; finish the frame, then go on alone.
        if (!goingA) first.endStop();
        if (!goingB) second.endStop();
        firstOut[done] = scalePhase(first.phase);
        secondOut[done] = scalePhase(second.phase);
        ++done;
    }
    return done;
}

#if defined(__aarch64__)
// Both rotors on a ramp of one kind in one direction: one loop until either
// arrives at its target (that frame included) or the frames run out; returns
// the frames done. Each lane does what rampLinear or rampBlended does, the
// arrival (their clamp or snap) as a select. Only on AArch64, with the two
// rotors as the lanes of one vector: two scalar chains in one loop are slower
// on x86_64 than one rotor's loop after the other.
template <bool Rising, bool Blended, bool Fused>
inline __attribute__((always_inline)) std::uint32_t Rotor::rampPair(Rotor& first, float* firstOut,
                                                                    Rotor& second, float* secondOut,
                                                                    std::uint32_t frames,
                                                                    double targetA,
                                                                    double targetB) {
    std::uint32_t i = 0;
    if (frames == 0) return 0;
    const Lanes target = lanes(targetA, targetB);
    const Lanes rate = lanes(first.sampleRate, second.sampleRate);
    const Lanes y = lanes(first.rateReciprocal, second.rateReciprocal);
    const Lanes step = Rising ? lanes(first.accelStep, second.accelStep)
                              : lanes(first.brakeStep, second.brakeStep);
    const Lanes k = Rising ? lanes(first.accelCoef, second.accelCoef)
                           : lanes(first.brakeCoef, second.brakeCoef);
    const Lanes wLinear = lanes(first.linearWeight, second.linearWeight);
    const Lanes wExpo = lanes(first.rampCurve, second.rampCurve);
    const Lanes near = vdupq_n_f64(0.001);
    // The next frame's speed and increment from this frame's speed; `mask`
    // is all ones in a lane that has arrived (blended: snapped) or, linear,
    // in one that has not.
    struct Next {
        Lanes speed, inc;
        LaneMask mask;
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
            // |d| < 0.001 in one comparison: false for a NaN, as the two are.
            n.mask = vcaltq_f64(vsubq_f64(target, b), near);
            n.speed = pick(n.mask, target, b);
        } else {
            const Lanes moved = Rising ? vaddq_f64(speed, step) : vsubq_f64(speed, step);
            n.mask = Rising ? lessThan(moved, target) : lessThan(target, moved);
            n.speed = pick(n.mask, moved, target);
        }
        n.inc = quotient<Fused>(n.speed, rate, y);
        return n;
    };
    // Two frames in flight: the next frame's speed chain overlaps this
    // frame's phase and output, which an in-order core cannot reorder itself.
    Lanes ph = lanes(first.phase, second.phase);
    Next now = next(lanes(first.currentSpeed, second.currentSpeed));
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
#endif

// Inlined into renderPair: a block's dispatch is its fixed cost. Everything
// but the cruising pair goes out of line, so this block saves no registers.
template <bool Fused>
inline __attribute__((always_inline)) void Rotor::renderPairWith(Rotor& first, float* firstOut,
                                                                 Rotor& second, float* secondOut,
                                                                 std::uint32_t frames) {
    if (!(first.following() && second.following())) {
        renderPairRest<Fused>(first, firstOut, second, secondOut, frames);
        return;
    }
    const double targetA = first.speedFor(first.currentMode);
    const double targetB = second.speedFor(second.currentMode);
    if (first.currentSpeed == targetA && second.currentSpeed == targetB) {
        const double incA = first.perSample<Fused>(first.currentSpeed);
        const double incB = second.perSample<Fused>(second.currentSpeed);
        if (incA < 1.0 && incB < 1.0) {
            double a = first.phase;
            double b = second.phase;
#pragma GCC unroll 4
            for (std::uint32_t i = 0; i < frames; ++i) {
                firstOut[i] = scalePhase(a = advanceBelowOne(a, incA));
                secondOut[i] = scalePhase(b = advanceBelowOne(b, incB));
            }
            first.phase = a;
            second.phase = b;
            return;
        }
    }
    followPair<Fused>(first, firstOut, second, secondOut, frames, targetA, targetB);
}

// Both rotors following their modes, toward the given target speeds: a ramp
// pair while both ramp the same way, then each takes the rest in one go.
// A leaf but for the tail call to the rest: a block spent in the ramp pair
// saves no registers.
template <bool Fused>
__attribute__((noinline)) void Rotor::followPair(Rotor& first, float* firstOut, Rotor& second,
                                                 float* secondOut, std::uint32_t frames,
                                                 double targetA, double targetB) {
    std::uint32_t done = 0;
#if defined(__aarch64__)
    // Whether a ramp pair carries both, all lanes tested at once: each rotor
    // on its way to another speed, the greater of the two below a turn per
    // sample (no speed is NaN, and the sign of a zero does not matter here),
    // both rising or both falling, both blended or neither.
    const Lanes speed = lanes(first.currentSpeed, second.currentSpeed);
    const Lanes target = lanes(targetA, targetB);
    const Lanes rate = lanes(first.sampleRate, second.sampleRate);
    const LaneMask fits =
        vbicq_u64(lessThan(vmaxq_f64(speed, target), rate), vceqq_f64(speed, target));
    const LaneMask up = lessThan(speed, target);
    const LaneMask linear = vceqzq_f64(lanes(first.rampCurve, second.rampCurve));
    // Lane 0: the rotors' directions differ; lane 1: their kinds of ramp.
    const LaneMask differ = veorq_u64(vtrn1q_u64(up, linear), vtrn2q_u64(up, linear));
    if (!anySet(vornq_u64(differ, fits))) {
        const bool rising = vgetq_lane_u64(up, 0) != 0;
        if (vgetq_lane_u64(linear, 0) == 0) {
            done = rising ? rampPair<true, true, Fused>(first, firstOut, second, secondOut, frames,
                                                        targetA, targetB)
                          : rampPair<false, true, Fused>(first, firstOut, second, secondOut, frames,
                                                         targetA, targetB);
        } else {
            done = rising ? rampPair<true, false, Fused>(first, firstOut, second, secondOut, frames,
                                                         targetA, targetB)
                          : rampPair<false, false, Fused>(first, firstOut, second, secondOut,
                                                          frames, targetA, targetB);
        }
        if (done == frames) return;
    }
#else
    // x86_64 takes each rotor's loop in turn.
    (void)targetA, (void)targetB;
#endif
    followEach<Fused>(first, firstOut, second, secondOut, done, frames);
}

// Independent, so each may take the rest of its block in turn; with one
// shared buffer the second still writes last.
template <bool Fused>
__attribute__((noinline)) void Rotor::followEach(Rotor& first, float* firstOut, Rotor& second,
                                                 float* secondOut, std::uint32_t from,
                                                 std::uint32_t frames) {
    first.follow<Fused>(firstOut + from, firstOut + frames);
    second.follow<Fused>(secondOut + from, secondOut + frames);
}

// At least one rotor not following its mode (a change due, or a stop run).
template <bool Fused>
__attribute__((noinline)) void Rotor::renderPairRest(Rotor& first, float* firstOut, Rotor& second,
                                                     float* secondOut, std::uint32_t frames) {
    std::uint32_t done = 0;
    if (first.onlyStopping() && second.onlyStopping()) {
        done = first.smallStopSteps() && second.smallStopSteps()
                   ? stopPair<Fused, true>(first, firstOut, second, secondOut, frames)
                   : stopPair<Fused, false>(first, firstOut, second, secondOut, frames);
        if (done == frames) return;
        // Both runs ended on one frame: both follow their modes from there.
        if (first.following() && second.following()) {
            followEach<Fused>(first, firstOut, second, secondOut, done, frames);
            return;
        }
    }
    first.renderWith<Fused>(firstOut + done, frames - done);
    second.renderWith<Fused>(secondOut + done, frames - done);
}

void renderPair(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                std::uint32_t frames) {
    if constexpr (fusedQuotients) {
        if (first.roundsToNearest) {
            return Rotor::renderPairWith<true>(first, firstOut, second, secondOut, frames);
        }
    }
    Rotor::renderPairWith<false>(first, firstOut, second, secondOut, frames);
}

}  // namespace vortalix
