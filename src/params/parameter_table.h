// The parameter table: what each port is, as data alone (index, symbol,
// range, default, unit and the words a host shows), the two angle outputs
// first, then the controls. The plugin runs on it (each control row's setter
// is bound to it in setters.cpp, in the same order), and the build generates
// the bundle's port descriptions from it, so neither can drift from the
// other. Nothing here depends on the rest of the plugin but the motor's
// constants: the RDF generator, built for the build machine, includes this
// header and those alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../rotor/constants.h"

namespace vortalix {

enum class PortGroup { Horn, Drum, Shared };
// Selector: integer with named values; Toggle: integer on/off.
enum class PortKind { Continuous, Selector, Toggle };

struct ParameterSpec {
    std::uint32_t port;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    const char* unit;  // local name in the LV2 units vocabulary, or nullptr for none
    PortKind kind;
    PortGroup group;
    const char* name;
    const char* comment;
};

// An angle output: one value per frame, from 0 at 0 degrees up to
// outputPerTurn over a turn, where it wraps back to 0.
struct OutputSpec {
    std::uint32_t port;
    const char* symbol;
    PortGroup group;
    const char* name;
    const char* comment;  // the bundle adds the scale's words
    float minimum;
    float maximum;
};

inline constexpr std::size_t outputCount = 2;

inline constexpr OutputSpec outputTable[outputCount] = {
    {0, "hornAngle", PortGroup::Horn, "Horn angle", "The horn's angle for every frame", 0.0f,
     outputPerTurn},
    {1, "drumAngle", PortGroup::Drum, "Drum angle", "The drum's angle for every frame", 0.0f,
     outputPerTurn},
};

// The controls follow the outputs: row r serves port firstControlPort + r.
inline constexpr std::uint32_t firstControlPort = 2;

// The selector's values 0, 1, 2.
inline constexpr const char* speedLabels[] = {"Stop", "Slow", "Fast"};

inline constexpr std::size_t parameterCount = 14;

inline constexpr ParameterSpec parameterTable[parameterCount] = {
    {2, "speed", 0.0f, 2.0f, 1.0f, nullptr, PortKind::Selector, PortGroup::Shared, "Speed",
     "Selects the motor speed of both rotors: stop, slow (chorale) or fast (tremolo)."},
    {3, "hornSlow", 0.1f, 2.0f, 0.8f, "hz", PortKind::Continuous, PortGroup::Horn,
     "Horn slow speed", "Turns per second of the horn when the selector is on slow."},
    {4, "hornFast", 3.0f, 16.0f, 6.7f, "hz", PortKind::Continuous, PortGroup::Horn,
     "Horn fast speed", "Turns per second of the horn when the selector is on fast."},
    {5, "drumSlow", 0.1f, 2.0f, 0.67f, "hz", PortKind::Continuous, PortGroup::Drum,
     "Drum slow speed", "Turns per second of the drum when the selector is on slow."},
    {6, "drumFast", 1.0f, 10.0f, 5.7f, "hz", PortKind::Continuous, PortGroup::Drum,
     "Drum fast speed", "Turns per second of the drum when the selector is on fast."},
    {7, "hornAccel", 0.2f, 6.0f, 1.2f, "s", PortKind::Continuous, PortGroup::Horn,
     "Horn acceleration time",
     "Time a linear ramp takes to bring the horn from rest to its fast speed; a smaller change "
     "takes its share of it."},
    {8, "hornBrake", 0.2f, 6.0f, 1.8f, "s", PortKind::Continuous, PortGroup::Horn,
     "Horn braking time",
     "Time a linear ramp takes to bring the horn from its fast speed to rest; it also sets how "
     "hard a stop at angle brakes."},
    {9, "drumAccel", 1.0f, 20.0f, 6.0f, "s", PortKind::Continuous, PortGroup::Drum,
     "Drum acceleration time",
     "Time a linear ramp takes to bring the heavier drum from rest to its fast speed; a smaller "
     "change takes its share of it."},
    {10, "drumBrake", 1.0f, 20.0f, 7.0f, "s", PortKind::Continuous, PortGroup::Drum,
     "Drum braking time",
     "Time a linear ramp takes to bring the drum from its fast speed to rest; it also sets how "
     "hard a stop at angle brakes."},
    {11, "switchDelay", 0.0f, 1.0f, 0.0f, "s", PortKind::Continuous, PortGroup::Shared,
     "Switch delay", "Time both motors wait after the selector moves before they follow it."},
    {12, "stopMode", 0.0f, 1.0f, 0.0f, nullptr, PortKind::Toggle, PortGroup::Shared,
     "Stop at angle",
     "When on, a rotor told to stop comes to rest at its stop angle instead of wherever it runs "
     "down."},
    {13, "hornStopAngle", 0.0f, 360.0f, 0.0f, "degree", PortKind::Continuous, PortGroup::Horn,
     "Horn stop angle",
     "Where the horn comes to rest when stop at angle is on; 360 is the same as 0."},
    {14, "drumStopAngle", 0.0f, 360.0f, 0.0f, "degree", PortKind::Continuous, PortGroup::Drum,
     "Drum stop angle",
     "Where the drum comes to rest when stop at angle is on; 360 is the same as 0."},
    {15, "rampCurve", 0.0f, 1.0f, 0.0f, "coef", PortKind::Continuous, PortGroup::Shared,
     "Ramp curve",
     "Shape of every speed change: 0 is a straight linear ramp, 1 an exponential approach that "
     "eases into the new speed, values between blend the two."},
};

// Every port where its row stands: the outputs from 0, then the controls.
constexpr bool portsFollowTheRows() {
    for (std::size_t i = 0; i < outputCount; ++i)
        if (outputTable[i].port != i) return false;
    for (std::size_t r = 0; r < parameterCount; ++r)
        if (parameterTable[r].port != firstControlPort + r) return false;
    return firstControlPort == outputCount;
}
static_assert(portsFollowTheRows(),
              "output i is port i, control row r port firstControlPort + r, with no gap");

// Not constexpr: a constant expression that reaches it does not compile.
inline const ParameterSpec& unknownControl() { return parameterTable[0]; }

// The row of a symbol, for what is derived from the table at compile time;
// an unknown symbol fails the build there.
constexpr const ParameterSpec& parameterSpec(const char* symbol) {
    for (const ParameterSpec& r : parameterTable) {
        const char* a = r.symbol;
        const char* b = symbol;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return r;
    }
    return unknownControl();
}

// Where a symbol's row stands in the table, likewise.
constexpr std::size_t parameterRow(const char* symbol) {
    return static_cast<std::size_t>(&parameterSpec(symbol) - parameterTable);
}

}  // namespace vortalix
