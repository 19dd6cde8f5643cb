#include "rotor.h"

#include <cmath>
#include <limits>

namespace vortalix {
namespace {

double frac(double x) { return x - std::floor(x); }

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
      currentSpeed(d.slowSpeed) {
    accelCoef = coef(sampleRate, accelTime);
    brakeCoef = coef(sampleRate, brakeTime);
    updateSteps();
}

void Rotor::updateSteps() {
    accelStep = fastSpeed / (sampleRate * accelTime);
    brakeStep = fastSpeed / (sampleRate * brakeTime);
    decel = fastSpeed / brakeTime;
}

double Rotor::speedFor(SpeedMode mode) const {
    switch (mode) {
        case SpeedMode::Fast: return fastSpeed;
        case SpeedMode::Slow: return slowSpeed;
        case SpeedMode::Stop: break;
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

void Rotor::setRampCurve(float x) { rampCurve = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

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
    if (targetMode != currentMode) {
        if (delayCounter == 0) {
            currentMode = targetMode;
            stopping = false;
            if (currentMode == SpeedMode::Stop && stopMode && currentSpeed != 0.0) {
                beginStop();
                stopStep();
                return phase;
            }
        } else {
            --delayCounter;
        }
    }
    if (stopping) {
        stopStep();
        return phase;
    }

    const double target = speedFor(currentMode);
    double linear;
    double k;
    if (target > currentSpeed) {
        linear = lesser(target, currentSpeed + accelStep);
        k = accelCoef;
    } else {
        linear = greater(target, currentSpeed - brakeStep);
        k = brakeCoef;
    }
    double next = linear;
    if (rampCurve != 0.0) {
        const double expo = currentSpeed + k * (target - currentSpeed);
        const double blend = (1.0 - rampCurve) * linear + rampCurve * expo;
        // The one-pole curve never arrives by itself; snap once close enough to hear no difference.
        next = std::fabs(target - blend) < 0.001 ? target : blend;
    }
    currentSpeed = next;
    phase = frac(phase + next / sampleRate);
    return phase;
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

void Rotor::stopStep() {
    // The speed from which braking at `decel` ends exactly after the remaining distance.
    const double v = lesser(std::sqrt(2.0 * decel * greater(stopDistance, 0.0)), stopSpeedCap);
    const double next = v <= currentSpeed ? v : lesser(v, currentSpeed + accelStep);
    currentSpeed = next;
    const double inc = next / sampleRate;
    if (stopDistance >= 1e-7 && inc < stopDistance) {
        stopDistance = stopDistance - inc;
        phase = frac(phase + inc);
        return;
    }
    phase = stopAngle;
    currentSpeed = 0.0;
    stopping = false;
}

void Rotor::render(float* out, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = scalePhase(step());
}

}  // namespace vortalix
