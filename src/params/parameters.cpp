#include "parameters.h"

#include <cmath>
#include <cstring>

#include "../host/plugin.h"
#include "parameter_rows.h"

namespace vortalix {

namespace {

constexpr ParameterSpec spec(std::size_t r, void (RotaryPlugin::*setter)(float)) {
    const ParameterRow& d = parameterRows[r];
    return {d.port, d.symbol, d.minimum, d.maximum, d.defaultValue, d.unit, setter};
}

}  // namespace

static_assert(parameterRowCount == parameterCount);

// One setter per row of parameterRows, in its order; the order is also the
// order setters run in within one block, which decides for example that a
// switch delay changed together with the selector only governs later changes.
const ParameterSpec parameterTable[parameterCount] = {
    spec(0, &RotaryPlugin::setSpeed),          spec(1, &RotaryPlugin::setHornSlow),
    spec(2, &RotaryPlugin::setHornFast),       spec(3, &RotaryPlugin::setDrumSlow),
    spec(4, &RotaryPlugin::setDrumFast),       spec(5, &RotaryPlugin::setHornAccel),
    spec(6, &RotaryPlugin::setHornBrake),      spec(7, &RotaryPlugin::setDrumAccel),
    spec(8, &RotaryPlugin::setDrumBrake),      spec(9, &RotaryPlugin::setSwitchDelay),
    spec(10, &RotaryPlugin::setStopMode),      spec(11, &RotaryPlugin::setHornStopAngle),
    spec(12, &RotaryPlugin::setDrumStopAngle), spec(13, &RotaryPlugin::setRampCurve),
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
    // Keep the last applied value. Tested on the bits: a comparison, as
    // isnan makes, raises the invalid-operation exception on a signalling
    // NaN, which a debugging host may trap.
    if ((bits & 0x7fffffffu) > 0x7f800000u) return;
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
