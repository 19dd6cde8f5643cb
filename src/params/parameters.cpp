#include "parameters.h"

#include <cmath>
#include <cstring>

#include "../host/plugin.h"

namespace vortalix {

// Row r serves port r + 2; the order is also the order setters run in within
// one block, which decides for example that a switch delay changed together
// with the selector only governs later changes.
const ParameterSpec parameterTable[parameterCount] = {
    {2, "speed", 0.0f, 2.0f, 1.0f, nullptr, &RotaryPlugin::setSpeed},
    {3, "hornSlow", 0.1f, 2.0f, 0.8f, "hz", &RotaryPlugin::setHornSlow},
    {4, "hornFast", 3.0f, 16.0f, 6.7f, "hz", &RotaryPlugin::setHornFast},
    {5, "drumSlow", 0.1f, 2.0f, 0.67f, "hz", &RotaryPlugin::setDrumSlow},
    {6, "drumFast", 1.0f, 10.0f, 5.7f, "hz", &RotaryPlugin::setDrumFast},
    {7, "hornAccel", 0.2f, 6.0f, 1.2f, "s", &RotaryPlugin::setHornAccel},
    {8, "hornBrake", 0.2f, 6.0f, 1.8f, "s", &RotaryPlugin::setHornBrake},
    {9, "drumAccel", 1.0f, 20.0f, 6.0f, "s", &RotaryPlugin::setDrumAccel},
    {10, "drumBrake", 1.0f, 20.0f, 7.0f, "s", &RotaryPlugin::setDrumBrake},
    {11, "switchDelay", 0.0f, 1.0f, 0.0f, "s", &RotaryPlugin::setSwitchDelay},
    {12, "stopMode", 0.0f, 1.0f, 0.0f, nullptr, &RotaryPlugin::setStopMode},
    {13, "hornStopAngle", 0.0f, 360.0f, 0.0f, "degree", &RotaryPlugin::setHornStopAngle},
    {14, "drumStopAngle", 0.0f, 360.0f, 0.0f, "degree", &RotaryPlugin::setDrumStopAngle},
    {15, "rampCurve", 0.0f, 1.0f, 0.0f, "coef", &RotaryPlugin::setRampCurve},
};

// Most blocks change nothing, so the walk is unrolled down to a pointer test
// and one comparison per row; anything new goes to applyRow.
void RotaryPlugin::applyControls() {
#pragma GCC unroll 14
    for (std::size_t r = 0; r < parameterCount; ++r) {
        const float* port = controls[r];
        if (port == nullptr) continue;
        // Read once: the host may write the port between our reads.
        std::uint32_t bits;
        std::memcpy(&bits, port, sizeof bits);
        if (bits != lastBits[r]) applyRow(r, bits);
    }
}

void RotaryPlugin::applyRow(std::size_t r, std::uint32_t bits) {
    lastBits[r] = bits;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) return;  // keep the last applied value
    const ParameterSpec& row = parameterTable[r];
    const float c = v < row.minimum ? row.minimum : (v > row.maximum ? row.maximum : v);
    // Compared as numbers, so 0 and -0 are the same value.
    if (seen[r] && lastValue[r] == c) return;
    seen[r] = true;
    lastValue[r] = c;
    (this->*row.setter)(c);
}

SpeedMode selectorMode(float x) {
    if (x > 1.5f) return SpeedMode::Fast;
    if (x > 0.5f) return SpeedMode::Slow;
    return SpeedMode::Stop;
}

void RotaryPlugin::setSpeed(float x) {
    const SpeedMode m = selectorMode(x);
    horn.setMode(m);
    drum.setMode(m);
}

void RotaryPlugin::setHornSlow(float x) { horn.setSlowSpeed(x); }
void RotaryPlugin::setHornFast(float x) { horn.setFastSpeed(x); }
void RotaryPlugin::setDrumSlow(float x) { drum.setSlowSpeed(x); }
void RotaryPlugin::setDrumFast(float x) { drum.setFastSpeed(x); }
void RotaryPlugin::setHornAccel(float x) { horn.setAccelTime(x); }
void RotaryPlugin::setHornBrake(float x) { horn.setBrakeTime(x); }
void RotaryPlugin::setDrumAccel(float x) { drum.setAccelTime(x); }
void RotaryPlugin::setDrumBrake(float x) { drum.setBrakeTime(x); }

void RotaryPlugin::setSwitchDelay(float x) {
    horn.setSwitchDelay(x);
    drum.setSwitchDelay(x);
}

void RotaryPlugin::setStopMode(float x) {
    horn.setStopMode(x);
    drum.setStopMode(x);
}

void RotaryPlugin::setHornStopAngle(float x) { horn.setStopAngle(x); }
void RotaryPlugin::setDrumStopAngle(float x) { drum.setStopAngle(x); }

void RotaryPlugin::setRampCurve(float x) {
    horn.setRampCurve(x);
    drum.setRampCurve(x);
}

}  // namespace vortalix
