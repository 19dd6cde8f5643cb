// The LV2 binding: what each host call does to a RotaryPlugin. The descriptor
// and the exported entry point are in entry.cpp, built once per module. Threading classes follow
// the LV2 rules: "instantiation" calls never run concurrently with "audio" calls on one instance.
#include "plugin.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../params/parameter_rows.h"
#include "binding.h"
#include "float_mode.h"

namespace vortalix {

RotaryPlugin::RotaryPlugin(double sampleRate)
    : horn(sampleRate, hornDefaults), drum(sampleRate, drumDefaults) {
    std::memcpy(&unconnected, &noBits, sizeof unconnected);
    for (const float*& c : controls) c = &unconnected;
    for (std::uint32_t& b : lastBits) b = noBits;
}

void RotaryPlugin::connectPort(std::uint32_t port, void* data) {
    if (port < PortFirstControl) {
        outputs[port] = static_cast<float*>(data);
    } else if (port < PortCount) {
        controls[port - PortFirstControl] =
            data != nullptr ? static_cast<const float*>(data) : &unconnected;
    }
}

void RotaryPlugin::activate() {
    for (bool& s : seen) s = false;
    for (std::uint32_t& b : lastBits) b = noBits;
    applyControls();
    horn.resetToTarget();
    drum.resetToTarget();
}

inline void RotaryPlugin::render(std::uint32_t frames, float* hornOut, float* drumOut,
                                 bool nearest) {
    if constexpr (fusedQuotients) horn.roundsToNearest = drum.roundsToNearest = nearest;
    // Hosts may give both outputs one buffer (lv2bench does): every frame then
    // holds the drum's value, as the frame order has it.
    renderPair(horn, hornOut, drum, drumOut, frames);
}

// Inlined into the entry point, which does nothing else.
__attribute__((always_inline)) inline void RotaryPlugin::runBlock(std::uint32_t frames) {
    float* hornOut = outputs[0];
    float* drumOut = outputs[1];
    if (hornOut == nullptr || drumOut == nullptr) return;
    const FlushToZeroScope flush;
    // A block with a new control value goes out of line, so that the usual
    // one keeps nothing but the saved control word across its one call.
    if (__builtin_expect(controlsChanged(), 0)) {
        applyAndRender(frames, hornOut, drumOut, flush.roundsToNearest());
    } else {
        render(frames, hornOut, drumOut, flush.roundsToNearest());
    }
}

void RotaryPlugin::run(std::uint32_t frames) { runBlock(frames); }

__attribute__((noinline)) void RotaryPlugin::applyAndRender(std::uint32_t frames, float* hornOut,
                                                            float* drumOut, bool nearest) {
    applyChangedRows();
    render(frames, hornOut, drumOut, nearest);
}

namespace {

// Highest sample rate at which every speed change still registers.
//
// A ramp moves a rotor's speed v (a double) by a small change c per sample:
//   linear:      c = fastSpeed / (rate * T), T the acceleration or braking time;
//   exponential: c = k * gap with k = 1 - exp(-5 / (rate * T)), about
//                5 / (rate * T), and a gap of at least 0.001 Hz (nearer than
//                that the ramp lands on its target);
//   blended:     a weighted mean of the two, so at least the smaller.
// With fastSpeed >= 1 Hz on both rotors the exponential one is the smaller,
// 0.005 / (rate * T), smallest at the longest time. The blend's sum and
// products round up to about two units in the last place (ulp) of v, so the
// change keeps moving the speed while
//   0.005 / (rate * Tmax) > 2 ulp(vmax)   i.e.   rate < 0.005 / (2 Tmax ulp(vmax)),
// vmax the largest speed the rotor holds (its fast or slow maximum). Above
// about four times that rate the exponential step falls below half an ulp and
// the rotor stops changing speed: a stop-at-angle run from there never ends.
// Horn: Tmax 6 s, vmax 16 Hz (ulp 2^-48): 1.17e11 Hz. Drum: Tmax 20 s,
// vmax 10 Hz (ulp 2^-49): 7.04e10 Hz, the bound. The other small quantities
// register far beyond it: a phase step of at least 0.1 Hz / rate against a
// phase below 1 (ulp 2^-53) up to 2e14 Hz, and a stop run's step against the
// distance left (at most about 41 turns at 2 Hz) up to 1e14 Hz.
constexpr const ParameterRow& row(const char* symbol) {
    for (const ParameterRow& r : parameterRows) {
        const char* a = r.symbol;
        const char* b = symbol;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return r;
    }
    return parameterRows[0];  // not reached for the symbols below
}
// ulp of a double x >= 1: 2^(e - 52) for 2^e <= x < 2^(e + 1).
constexpr double ulp(double x) {
    double p = 1.0;
    while (p * 2.0 <= x) p *= 2.0;
    return p * 0x1p-52;
}
constexpr double lesserOf(double a, double b) { return b < a ? b : a; }
constexpr double greaterOf(double a, double b) { return b > a ? b : a; }
constexpr double rotorRateLimit(const char* fast, const char* slow, const char* accel,
                                const char* brake) {
    const double snapGap = 0.001;  // the blended ramp's landing distance (rotor.cpp)
    const double poleRate = 5.0;   // k = 1 - exp(-poleRate / (rate * T)) (rotor.cpp)
    const double smallestTimesRate = lesserOf(row(fast).minimum, poleRate * snapGap) /
                                     greaterOf(row(accel).maximum, row(brake).maximum);
    const double vmax = greaterOf(row(fast).maximum, row(slow).maximum);
    return smallestTimesRate / (2.0 * ulp(vmax));
}

constexpr double rateLimit =
    lesserOf(rotorRateLimit("hornFast", "hornSlow", "hornAccel", "hornBrake"),
             rotorRateLimit("drumFast", "drumSlow", "drumAccel", "drumBrake"));
// The figures above, so that a change of ranges shows here.
static_assert(rateLimit > 7.03e10 && rateLimit < 7.05e10);

}  // namespace

const double maxSampleRate = rateLimit;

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
    const float rate = static_cast<float>(sampleRate);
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
