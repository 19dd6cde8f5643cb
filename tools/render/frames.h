// What the tool's parts say to one another: the rotors by name, the rendered
// frames as the outputs take them, the timeline's marks, and the files a
// render reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "rotor/constants.h"

namespace render {

// A turn of the plugin's angle outputs, in double arithmetic, and the degrees
// an output unit stands for (exactly 36 for 10 a turn).
inline constexpr double outputTurn = static_cast<double>(vortalix::outputPerTurn);
inline constexpr double degreesPerOutput = 360.0 / outputTurn;

inline constexpr int rotorCount = 2;
inline constexpr const char* rotorNames[rotorCount] = {"horn", "drum"};

class SpeedMeter;

// The lowest and highest speed of a run of frames and that of its last frame.
struct SpeedRange {
    double lo, hi, last;
};

// The frames of a run on which a rotor's output wrapped from the top of its
// scale back to 0, in order: with the outputs, its angle unwrapped.
struct Wraps {
    const std::uint64_t* at = nullptr;
    std::size_t count = 0;
};

// Measured frames first .. first + count - 1 as the outputs take them, a
// block at a time: each rotor's output (vortalix::outputPerTurn a turn), the
// frames on which it wrapped, and its speed (null where the speeds were not
// asked for).
struct Rows {
    std::uint64_t first = 0;
    std::size_t count = 0;
    const float* angle[rotorCount] = {};
    Wraps wraps[rotorCount];
    const double* hz[rotorCount] = {};
    const SpeedMeter* meter = nullptr;  // the one that measured them
    // Speeds asked for or not: row i's, and the range of rows [i, i + n),
    // n > 0.
    double speed(int rotor, std::size_t i) const;
    SpeedRange speedRange(int rotor, std::size_t i, std::size_t n) const;
};

// A group of control changes on one frame, and the speed each rotor is to
// reach once they are in force.
struct Mark {
    std::uint64_t frame;
    std::string label;  // "speed=0 stopMode=1"
    double target[rotorCount];
    // The frame on which the selector's switch pending once these changes
    // are in force takes effect (a selector change arms the switch delay in
    // force before it); this mark's own frame when none is pending.
    std::uint64_t switchAt = 0;
    // The selector returns to the mode in force before a pending switch took
    // effect: that switch never happens.
    bool cancels = false;
    // The ramp curve in force from here is above 0: a ramp ends by snapping
    // to its target from within vortalix::snapGap.
    bool curved = false;
};

// What a WAV sample holds: the angle as -1..1 (a sawtooth audio tools play
// and measure without clipping), as turns 0..1, or the plugin's raw output.
enum class WavValues { Bipolar, Turns, Raw };

// A file the render reads (a script, a file of the plugin's bundle), by device
// and inode as it was opened: no output may replace it.
struct ReadFile {
    std::string what;  // for messages: "the script 'demo.txt'"
    dev_t device;
    ino_t inode;
};

}  // namespace render
