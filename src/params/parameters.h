// The control parameters: one constant table binding each control port to its
// symbol, range, default and the setter that carries a new value into the rotors.
// Its rows come from parameter_rows.h, which the bundle's RDF is generated from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortalix {

struct RotaryPlugin;

inline constexpr std::size_t parameterCount = 14;

struct ParameterSpec {
    std::uint32_t port;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    const char* unit;  // local name in the LV2 units vocabulary, or nullptr for none
    void (RotaryPlugin::*setter)(float);
};

extern const ParameterSpec parameterTable[parameterCount];

}  // namespace vortalix
