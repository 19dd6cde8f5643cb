// One sample of each kind: the model's definition, which step() (Fused
// false) is, and which every block loop repeats on values it keeps in
// registers. Included by the files that advance rotors, not by users of the
// model.
#pragma once

#include <cmath>

#include "arithmetic.h"
#include "rotor.h"

namespace vortalix {

template <bool Fused>
inline double Rotor::perSample(double speed) const {
    return quotient<Fused>(speed, sampleRate, rateReciprocal);
}

template <bool Fused>
double Rotor::stepWith() {
    if (speedSwitch.step()) {
        stopping = false;
        if (speedSwitch.inForce == SpeedMode::Stop && stopMode && currentSpeed != 0.0) {
            beginStop();
            stopStep<Fused>();
            return phase;
        }
    }
    if (stopping) {
        stopStep<Fused>();
        return phase;
    }

    const double target = speedInForce();
    const double next = blends(rampCurve) ? nextSpeed<true>(currentSpeed, target)
                                          : nextSpeed<false>(currentSpeed, target);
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
    return std::fabs(target - b) < snapGap ? target : b;
}

// Returns false when the run ends on this sample; the caller then calls
// endStop, which puts the rotor at its stop angle.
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
    const bool goesOn = (distance >= stopThreshold) & (inc < distance);
    if (__builtin_expect(goesOn, 1)) {
        distance = distance - inc;
        ph = SmallSteps ? advanceBelowOne(ph, inc) : advance(ph, inc);
        return true;
    }
    return false;
}

inline void Rotor::endStop() {
    phase = stopAngle;
    currentSpeed = 0.0;
    stopping = false;
}

template <bool Fused>
void Rotor::stopStep() {
    if (!stopSample<Fused, false>(phase, currentSpeed, stopDistance)) endStop();
}

}  // namespace vortalix
