/*
 * Carries a control value into the rotors: the row number picks a member pointer from the table,
 * and the setter called through it on a Cabinet passes the value on. Settings of one motor reach
 * that rotor alone, while the selector, switch delay, stop mode and ramp curve go to both. Nothing
 * is clamped, compared or stored here.
 */
#include "setters.h"

#include "control_rules.h"

namespace vortalix {

// A list shorter than parameterCount would still compile and end in null pointers, so a new row
// needs its setter here.
const Setter parameterSetters[parameterCount] = {
    &Cabinet::setSpeed,         &Cabinet::setHornSlow,  &Cabinet::setHornFast,
    &Cabinet::setDrumSlow,      &Cabinet::setDrumFast,  &Cabinet::setHornAccel,
    &Cabinet::setHornBrake,     &Cabinet::setDrumAccel, &Cabinet::setDrumBrake,
    &Cabinet::setSwitchDelay,   &Cabinet::setStopMode,  &Cabinet::setHornStopAngle,
    &Cabinet::setDrumStopAngle, &Cabinet::setRampCurve,
};

// The rows the setters above are bound to, so that a row moved in the table
// without its setter fails the build.
constexpr bool rowIs(std::size_t r, const char* symbol) { return parameterRow(symbol) == r; }
// Were the hornSlow and hornFast rows swapped, parameterRow("hornSlow") would be 2, not 1, and
// compilation would stop.
static_assert(rowIs(0, "speed") && rowIs(1, "hornSlow") && rowIs(2, "hornFast") &&
              rowIs(3, "drumSlow") && rowIs(4, "drumFast") && rowIs(5, "hornAccel") &&
              rowIs(6, "hornBrake") && rowIs(7, "drumAccel") && rowIs(8, "drumBrake") &&
              rowIs(9, "switchDelay") && rowIs(10, "stopMode") && rowIs(11, "hornStopAngle") &&
              rowIs(12, "drumStopAngle") && rowIs(13, "rampCurve"));

void Cabinet::setSpeed(float x) {
    // Converted once, so both rotors get the same mode.
    const SpeedMode m = selectorMode(x);
    horn.setMode(m);
    drum.setMode(m);
}

void Cabinet::setHornSlow(float x) { horn.setSlowSpeed(x); }
void Cabinet::setHornFast(float x) { horn.setFastSpeed(x); }
void Cabinet::setDrumSlow(float x) { drum.setSlowSpeed(x); }
void Cabinet::setDrumFast(float x) { drum.setFastSpeed(x); }
void Cabinet::setHornAccel(float x) { horn.setAccelTime(x); }
void Cabinet::setHornBrake(float x) { horn.setBrakeTime(x); }
void Cabinet::setDrumAccel(float x) { drum.setAccelTime(x); }
void Cabinet::setDrumBrake(float x) { drum.setBrakeTime(x); }

// Each rotor runs its own countdown, so both need the delay to switch together.
void Cabinet::setSwitchDelay(float x) {
    horn.setSwitchDelay(x);
    drum.setSwitchDelay(x);
}

void Cabinet::setStopMode(float x) {
    horn.setStopMode(x);
    drum.setStopMode(x);
}

void Cabinet::setHornStopAngle(float x) { horn.setStopAngle(x); }
void Cabinet::setDrumStopAngle(float x) { drum.setStopAngle(x); }

// One value for both keeps their ramps of one kind, which rampPairChoice requires for a pair.
void Cabinet::setRampCurve(float x) {
    horn.setRampCurve(x);
    drum.setRampCurve(x);
}

}  // namespace vortalix
