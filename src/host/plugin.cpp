// The LV2 binding: the one exported entry point, the descriptor and what each
// host call does to a RotaryPlugin. Threading classes follow the LV2 rules:
// "instantiation" calls never run concurrently with "audio" calls on one instance.
#include "plugin.h"

#include <cmath>
#include <new>

#include <lv2/core/lv2.h>

#include "float_mode.h"
#include "identity.h"

namespace vortalix {

RotaryPlugin::RotaryPlugin(double sampleRate)
    : horn(sampleRate, hornDefaults), drum(sampleRate, drumDefaults) {
    for (std::uint64_t& b : lastBits) b = noBits;
}

void RotaryPlugin::connectPort(std::uint32_t port, void* data) {
    if (port < PortFirstControl) {
        outputs[port] = static_cast<float*>(data);
    } else if (port < PortCount) {
        controls[port - PortFirstControl] = static_cast<const float*>(data);
    }
}

void RotaryPlugin::activate() {
    for (bool& s : seen) s = false;
    for (std::uint64_t& b : lastBits) b = noBits;
    applyControls();
    horn.resetToTarget();
    drum.resetToTarget();
}

void RotaryPlugin::run(std::uint32_t frames) {
    float* hornOut = outputs[0];
    float* drumOut = outputs[1];
    if (hornOut == nullptr || drumOut == nullptr) return;
    const FlushToZeroScope flush;
    applyControls();
    if constexpr (fusedQuotients) {
        horn.roundsToNearest = drum.roundsToNearest = flush.roundsToNearest();
    }
    // Hosts may give both outputs one buffer (lv2bench does): every frame then
    // holds the drum's value, as the frame order has it.
    renderPair(horn, hornOut, drum, drumOut, frames);
}

namespace {

RotaryPlugin* self(LV2_Handle h) { return static_cast<RotaryPlugin*>(h); }

// Instantiation class. A rate that does not round to a normal positive
// single-precision number would make every output NaN (or, flushed to zero
// inside a block, a division by zero), so such a host gets no instance.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
    const float rate = static_cast<float>(sampleRate);
    if (!std::isnormal(rate) || rate < 0.0f) return nullptr;
    return new (std::nothrow) RotaryPlugin(static_cast<double>(rate));
}

// Audio class, but may also come in any state but after cleanup: only stores.
void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connectPort(port, data); }

// Instantiation class: applies every connected control afresh and puts each
// rotor at its selected speed, under the caller's floating-point mode.
void activate(LV2_Handle h) { self(h)->activate(); }

// Audio class: no allocation, lock or system call from here on down.
void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }

// Instantiation class: the rotors keep their state for the next activate.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete self(h); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor descriptor = {
    VORTALIX_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace
}  // namespace vortalix

// Discovery class: the only symbol the library exports.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &vortalix::descriptor : nullptr;
}
