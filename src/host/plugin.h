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
    const float* controls[parameterCount] = {};
    float lastValue[parameterCount] = {};
    bool seen[parameterCount] = {};
    // Raw bits of the value each row last looked at (noBits after activate).
    // The same bits again cannot change anything, so the walk skips them
    // with a single comparison.
    static constexpr std::uint64_t noBits = ~std::uint64_t{0};
    std::uint64_t lastBits[parameterCount];

    explicit RotaryPlugin(double sampleRate);

    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);

    // Walks the parameter table and calls the setter of every control whose
    // clamped value is new since the last activate.
    void applyControls();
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
