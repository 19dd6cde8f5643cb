// Which control rows set each rotor's motor: its speed for each mode and its
// ramp times, by symbol. The rotors take their construction defaults from
// these rows (setters.h), whose setters act on that rotor alone, and
// vortalix-render reads a rotor's speeds from the same rows. Depends on
// nothing, like the table.
#pragma once

namespace vortalix {

struct RotorControls {
    const char* slow;
    const char* fast;
    const char* accel;
    const char* brake;
};

inline constexpr RotorControls hornControls = {"hornSlow", "hornFast", "hornAccel", "hornBrake"};
inline constexpr RotorControls drumControls = {"drumSlow", "drumFast", "drumAccel", "drumBrake"};

// In the order of the angle outputs: the horn's, then the drum's.
inline constexpr RotorControls rotorControls[] = {hornControls, drumControls};

}  // namespace vortalix
