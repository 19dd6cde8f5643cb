#include "parameters.h"

#include <cmath>
#include <cstring>

#include "../host/plugin.h"
#include "parameter_rows.h"

namespace vortalix {

namespace {

constexpr ParameterSpec bindRow(std::size_t r, void (RotaryPlugin::*setter)(float)) {
    const ParameterRow& d = parameterRows[r];
    return {d.port, d.symbol, d.minimum, d.maximum, d.defaultValue, d.unit, setter};
}

}  // namespace

static_assert(parameterRowCount == parameterCount);

// One setter per row of parameterRows, in its order; the order is also the
// order setters run in within one block, which decides for example that a
// switch delay changed together with the selector only governs later changes.
const ParameterSpec parameterTable[parameterCount] = {
    bindRow(0, &RotaryPlugin::setSpeed),          bindRow(1, &RotaryPlugin::setHornSlow),
    bindRow(2, &RotaryPlugin::setHornFast),       bindRow(3, &RotaryPlugin::setDrumSlow),
    bindRow(4, &RotaryPlugin::setDrumFast),       bindRow(5, &RotaryPlugin::setHornAccel),
    bindRow(6, &RotaryPlugin::setHornBrake),      bindRow(7, &RotaryPlugin::setDrumAccel),
    bindRow(8, &RotaryPlugin::setDrumBrake),      bindRow(9, &RotaryPlugin::setSwitchDelay),
    bindRow(10, &RotaryPlugin::setStopMode),      bindRow(11, &RotaryPlugin::setHornStopAngle),
    bindRow(12, &RotaryPlugin::setDrumStopAngle), bindRow(13, &RotaryPlugin::setRampCurve),
};

// Most blocks change nothing, so every row's bits are compared with the last
// seen in one go, with one branch; anything new goes row by row.
void RotaryPlugin::applyControls() {
    if (controlsChanged()) applyChangedRows();
}

// Reads each port again: a row applies the value it compares.
__attribute__((noinline)) void RotaryPlugin::applyChangedRows() {
    for (std::size_t r = 0; r < parameterCount; ++r) {
        // Read once: the host may write the port between our reads.
        std::uint32_t bits;
        std::memcpy(&bits, controls[r], sizeof bits);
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
