// The plugin instance behind the LV2 handle: two rotors, the port pointers the
// host connected, and the cache of control values last applied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../params/parameters.h"
#include "../rotor/rotor.h"

namespace vortalix {

// Port indices, as the bundle's RDF declares them.
enum Port : std::uint32_t {
    PortHornAngle = 0,
    PortDrumAngle = 1,
    PortFirstControl = 2,  // ports 2..15 follow the parameter table's rows
    PortCount = PortFirstControl + parameterCount,
};

struct RotaryPlugin {
    Rotor horn;
    Rotor drum;
    float* outputs[2] = {nullptr, nullptr};
    // Each control port, or `unconnected` where the host connected none.
    const float* controls[parameterCount];
    float lastValue[parameterCount] = {};
    bool seen[parameterCount] = {};
    // Raw bits of the value each row last looked at (noBits after activate).
    // The same bits again cannot change anything, so the walk skips them.
    // noBits is a NaN, which a row ignores anyway: a port holding it, or the
    // unconnected sentinel that holds it, leaves everything as it is.
    static constexpr std::uint32_t noBits = ~std::uint32_t{0};
    std::uint32_t lastBits[parameterCount];
    float unconnected;

    explicit RotaryPlugin(double sampleRate);
    // The port pointers may point into the instance.
    RotaryPlugin(const RotaryPlugin&) = delete;
    RotaryPlugin& operator=(const RotaryPlugin&) = delete;

    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);

    // Walks the parameter table and calls the setter of every control whose
    // clamped value is new since the last activate.
    void applyControls();
    // The walk row by row, once some row's bits differ from the last seen.
    void applyChangedRows();
    // One row of that walk, for a value whose bits differ from the last seen.
    void applyRow(std::size_t r, std::uint32_t bits);

    // Setters, one per table row; each receives the already clamped value.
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

// Highest sample rate instantiate accepts: above it the slowest speed change
// no longer registers in a rotor's speed (derived in plugin.cpp).
extern const double maxSampleRate;

// Speed selector rule: strictly above 1.5 is Fast, strictly above 0.5 is Slow.
SpeedMode selectorMode(float x);

}  // namespace vortalix
