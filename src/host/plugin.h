// The plugin instance behind the LV2 handle: the cabinet's two rotors, the
// output buffers the host connected, and the control ports' cache. The host
// calls (plugin.cpp) are a thin binding over the parameter and rotor
// subsystems.
#pragma once

#include <cstdint>

#include "../params/control_cache.h"
#include "../params/parameter_table.h"
#include "../params/setters.h"
#include "../rotor/core_features.h"

namespace vortalix {

// Port indices, as the bundle's RDF declares them.
enum Port : std::uint32_t {
    PortHornAngle = 0,
    PortDrumAngle = 1,
    PortFirstControl = 2,  // ports 2..15 follow the parameter table's rows
    PortCount = PortFirstControl + parameterCount,
};

struct RotaryPlugin {
    Cabinet cabinet;
    float* outputs[2] = {nullptr, nullptr};
    ControlCache cache;
    // Whether the core takes the fused quotients: asked once per instance,
    // at instantiate, where it is no constant (it reads a file).
#if defined(__arm__)
    bool coreFuses = coreHasFusedMultiplyAdd();
#else
    static constexpr bool coreFuses = coreHasFusedMultiplyAdd();
#endif

    explicit RotaryPlugin(double sampleRate) : cabinet(sampleRate) {}

    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);
    // What run does; the entry point takes it inline.
    void runBlock(std::uint32_t frames);
    void applyControls() { cache.apply(cabinet); }

private:
    // A block in which some control changed: its rows, then the rotors.
    // `fused` as for renderPair.
    void applyAndRender(std::uint32_t frames, float* hornOut, float* drumOut, bool fused);
    // The rotors' part of a block, in the given outputs.
    void render(std::uint32_t frames, float* hornOut, float* drumOut, bool fused);
};

}  // namespace vortalix
