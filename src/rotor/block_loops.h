// One rotor's block loops: the samples of a block taken in runs that share one
// kind of step, each run a tight loop over values held in registers. Every
// sample is still the one step() gives (samples.h).
#pragma once

#include <cstdint>

#include "arithmetic.h"
#include "rotor.h"
#include "samples.h"

namespace vortalix {

template <bool Fused>
void Rotor::renderWith(float* out, std::uint32_t frames) {
    float* const end = out + frames;
    while (out != end) {
        if (!changeDue()) {
            out = stopping ? runStop<Fused>(out, end) : follow<Fused>(out, end);
        } else if (speedSwitch.countdown == 0 || stopping) {
            // The sample on which a change takes effect, and a run counting
            // down a switch, go one by one.
            *out++ = scalePhase(stepWith<Fused>());
        } else {
            // Until the countdown ends, the mode in force carries on.
            out = follow<Fused>(out,
                                out + speedSwitch.runDown(static_cast<std::uint64_t>(end - out)));
        }
    }
}

// Samples that follow the mode in force, with no change due and no run:
// the ramp toward its speed, then cruising at it.
template <bool Fused>
float* Rotor::follow(float* out, const float* end) {
    const double target = speedInForce();
    if (currentSpeed != target) {
        if (greater(currentSpeed, target) >= sampleRate) {
            // A turn or more per sample (a host rate below the rotor's speed):
            // the plain step, which wraps any increment.
            while (out != end) {
                currentSpeed = blends(rampCurve) ? nextSpeed<true>(currentSpeed, target)
                                                 : nextSpeed<false>(currentSpeed, target);
                *out++ = scalePhase(phase = advance(phase, perSample<Fused>(currentSpeed)));
            }
            return out;
        }
        if (blends(rampCurve)) {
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
float* Rotor::rampLinear(float* out, const float* end, double target) {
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
float* Rotor::rampBlended(float* out, const float* end, double target) {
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
        // The one-pole curve never arrives by itself; snap once within snapGap.
        // |d| < snapGap, tested on the side the ramp comes from first.
        const double d = target - b;
        if (Rising ? d < snapGap && d > -snapGap : d > -snapGap && d < snapGap) {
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
float* Rotor::cruise(float* out, const float* end) {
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
__attribute__((noinline)) float* Rotor::runStop(float* out, const float* end) {
    return smallStopSteps() ? runStopLoop<Fused, true>(out, end)
                            : runStopLoop<Fused, false>(out, end);
}

template <bool Fused, bool SmallSteps>
inline float* Rotor::runStopLoop(float* out, const float* end) {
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

}  // namespace vortalix
