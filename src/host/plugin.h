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

// Port indices, as the parameter table has them (and the bundle's RDF from it).
enum Port : std::uint32_t {
    PortHornAngle = 0,
    PortDrumAngle = 1,
    PortFirstControl = firstControlPort,  // then the control rows, in order
    PortCount = firstControlPort + parameterCount,
};
static_assert(outputTable[PortHornAngle].group == PortGroup::Horn &&
                  outputTable[PortDrumAngle].group == PortGroup::Drum,
              "the horn's angle output, then the drum's");

struct RotaryPlugin {
    Cabinet cabinet;
    float* outputs[outputCount] = {};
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
