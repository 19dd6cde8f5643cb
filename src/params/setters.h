// What the control rows act on: the cabinet's two rotors, and one setter per
// row of the parameter table, bound to it in table order.
#pragma once

#include <cstddef>

#include "../rotor/rotor.h"
#include "parameter_table.h"
#include "rotor_controls.h"

namespace vortalix {

// The rotors' construction defaults are the ports' defaults.
constexpr RotorDefaults defaultsOf(const RotorControls& c) {
    return {parameterSpec(c.slow).defaultValue, parameterSpec(c.fast).defaultValue,
            parameterSpec(c.accel).defaultValue, parameterSpec(c.brake).defaultValue};
}
inline constexpr RotorDefaults hornDefaults = defaultsOf(hornControls);
inline constexpr RotorDefaults drumDefaults = defaultsOf(drumControls);

struct Cabinet {
    Rotor horn;
    Rotor drum;

    explicit Cabinet(double sampleRate)
        : horn(sampleRate, hornDefaults), drum(sampleRate, drumDefaults) {}

    // One per table row; each receives the already clamped value and acts on
    // the horn first where it acts on both.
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

using Setter = void (Cabinet::*)(float);

// parameterSetters[r] is row r's setter. The order is also the order setters
// run in within one block, which decides for example that a switch delay
// changed together with the selector only governs later changes.
extern const Setter parameterSetters[parameterCount];

}  // namespace vortalix
