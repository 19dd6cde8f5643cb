#include "control_cache.h"

#include "control_rules.h"

namespace vortalix {

ControlCache::ControlCache() {
    std::memcpy(&unconnected, &noBits, sizeof unconnected);
    for (const float*& c : controls) c = &unconnected;
    for (std::uint32_t& b : lastBits) b = noBits;
}

void ControlCache::forget() {
    for (bool& s : seen) s = false;
    for (std::uint32_t& b : lastBits) b = noBits;
}

// Reads each port again: a row applies the value it compares.
__attribute__((noinline)) void ControlCache::applyChanged(Cabinet& cabinet) {
    for (std::size_t r = 0; r < parameterCount; ++r) {
        // Read once: the host may write the port between our reads.
        std::uint32_t bits;
        std::memcpy(&bits, controls[r], sizeof bits);
        if (bits != lastBits[r]) applyRow(r, bits, cabinet);
    }
}

void ControlCache::applyRow(std::size_t r, std::uint32_t bits, Cabinet& cabinet) {
    lastBits[r] = bits;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Keep the last applied value. Tested on the bits: a comparison, as
    // isnan makes, raises the invalid-operation exception on a signalling
    // NaN, which a debugging host may trap.
    if ((bits & 0x7fffffffu) > 0x7f800000u) return;
    const ParameterSpec& row = parameterTable[r];
    const float c = clampToRange(v, row.minimum, row.maximum);
    // Compared as numbers, so 0 and -0 are the same value.
    if (seen[r] && lastValue[r] == c) return;
    seen[r] = true;
    lastValue[r] = c;
    (cabinet.*parameterSetters[r])(c);
}

}  // namespace vortalix
