// The LV2 binding: what each host call does to a RotaryPlugin. The descriptor
// and the exported entry point are in entry.cpp, built once per module. Threading classes follow
// the LV2 rules: "instantiation" calls never run concurrently with "audio" calls on one instance.
#include "plugin.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "../params/sample_rate_limit.h"
#include "binding.h"
#include "float_mode.h"

namespace vortalix {

void RotaryPlugin::connectPort(std::uint32_t port, void* data) {
    if (port < PortFirstControl) {
        outputs[port] = static_cast<float*>(data);
    } else if (port < PortCount) {
        cache.connect(port - PortFirstControl, static_cast<const float*>(data));
    }
}

void RotaryPlugin::activate() {
    cache.forget();
    applyControls();
    cabinet.horn.resetToTarget();
    cabinet.drum.resetToTarget();
}

inline void RotaryPlugin::render(std::uint32_t frames, float* hornOut, float* drumOut, bool fused) {
    // Hosts may give both outputs one buffer (lv2bench does): every frame then
    // holds the drum's value, as the frame order has it.
    renderPair(cabinet.horn, hornOut, cabinet.drum, drumOut, frames, fused);
}

// Inlined into the entry point, which does nothing else.
__attribute__((always_inline)) inline void RotaryPlugin::runBlock(std::uint32_t frames) {
    float* hornOut = outputs[PortHornAngle];
    float* drumOut = outputs[PortDrumAngle];
    if (hornOut == nullptr || drumOut == nullptr) return;
    const FlushToZeroScope flush;
    const bool fused = coreFuses && flush.roundsToNearest();
    // A block with a new control value goes out of line, so that the usual
    // one keeps nothing but the saved control word across its one call.
    if (__builtin_expect(static_cast<long>(cache.changed()), 0) != 0) {
        applyAndRender(frames, hornOut, drumOut, fused);
    } else {
        render(frames, hornOut, drumOut, fused);
    }
}

void RotaryPlugin::run(std::uint32_t frames) { runBlock(frames); }

__attribute__((noinline)) void RotaryPlugin::applyAndRender(std::uint32_t frames, float* hornOut,
                                                            float* drumOut, bool fused) {
    cache.applyChanged(cabinet);
    render(frames, hornOut, drumOut, fused);
}

namespace lv2 {
namespace {

RotaryPlugin* self(LV2_Handle h) { return static_cast<RotaryPlugin*>(h); }

}  // namespace

// Instantiation class. A rate that does not round to a normal positive
// single-precision number would make every output NaN (or, flushed to zero
// inside a block, a division by zero), and above maxSampleRate the rotors
// stop changing speed, so such a host gets no instance. The double is
// checked first, with quiet comparisons: a debugging host may trap
// floating-point exceptions, and neither a NaN nor a rate that overflows a
// float may raise one here.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
    if (!std::isgreater(sampleRate, 0.0) || std::isgreater(sampleRate, maxSampleRate))
        return nullptr;
    const auto rate = static_cast<float>(sampleRate);
    if (!std::isnormal(rate) || std::isgreater(static_cast<double>(rate), maxSampleRate))
        return nullptr;
    // malloc and placement new rather than operator new: the module then
    // needs no C++ runtime, only libc and libm.
    static_assert(alignof(RotaryPlugin) <= alignof(std::max_align_t));
    void* memory = std::malloc(sizeof(RotaryPlugin));
    if (memory == nullptr) return nullptr;
    return new (memory) RotaryPlugin(static_cast<double>(rate));
}

// Audio class, but may also come in any state but after cleanup: only stores.
void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connectPort(port, data); }

// Instantiation class: applies every connected control afresh and puts each
// rotor at its selected speed, under the caller's floating-point mode.
void activate(LV2_Handle h) { self(h)->activate(); }

// Audio class: no allocation, lock or system call from here on down.
void run(LV2_Handle h, uint32_t frames) { self(h)->runBlock(frames); }

// Instantiation class: the rotors keep their state for the next activate.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) {
    self(h)->~RotaryPlugin();
    std::free(h);
}

const void* extensionData(const char*) { return nullptr; }

}  // namespace lv2
}  // namespace vortalix
