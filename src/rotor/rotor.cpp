// The model: construction, the setters and the reference step. The rotor's
// constants are in constants.h, its sample arithmetic in arithmetic.h and
// samples.h; block rendering is in render.cpp.
#include "rotor.h"

#include <cmath>
#include <limits>

#include "arithmetic.h"
#include "exp_version.h"
#include "samples.h"

namespace vortalix {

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

// The one-pole coefficient for a ramp time of t seconds.
double coef(double sampleRate, double t) { return 1.0 - std::exp(-poleRate / (sampleRate * t)); }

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

void Rotor::setSwitchDelay(float x) { speedSwitch.setDelay(x < 0.0f ? 0.0f : x, sampleRate); }

void Rotor::setRampCurve(float x) {
    rampCurve = curveFor(x);
    linearWeight = 1.0 - rampCurve;
}

void Rotor::setStopMode(float x) { stopMode = x > 0.5f; }

void Rotor::setStopAngle(float degrees) {
    // Degrees to turns in single precision, as the port value arrives; 360 wraps to 0.
    const float t = degrees * turnsPerDegree;
    stopAngle = t - std::floor(t);
}

void Rotor::setMode(SpeedMode mode) { speedSwitch.select(mode); }

void Rotor::resetToTarget() {
    speedSwitch.settle();
    stopping = false;
    currentSpeed = speedInForce();
    phase = (speedSwitch.inForce == SpeedMode::Stop && stopMode) ? stopAngle : 0.0;
}

// The reference always divides; the fused quotient is a block loop's
// shortcut to the same value when rounding to nearest.
double Rotor::step() { return stepWith<false>(); }

void Rotor::beginStop() {
    stopSpeedCap = greater(slowSpeed, currentSpeed);
    double d = frac(stopAngle - phase);
    const double brakingDistance = stopSpeedCap * stopSpeedCap * (brakeTime * 0.5) / fastSpeed;
    // Too close to brake in time: go round as many more whole turns as braking needs.
    if (brakingDistance > d) d = d + std::ceil(brakingDistance - d);
    stopDistance = d;
    stopping = true;
}

}  // namespace vortalix
