// The command line and the scenario script, parsed into plain values. Only the
// syntax is checked here; control symbols are checked against the plugin's
// ports once it is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

// Limits of what the tool renders. The rotor speeds stay below 16 Hz, so even
// the lowest rate leaves every frame well under half a turn: the unwrapped
// angle, and the speed derived from it, stay unambiguous.
inline constexpr double minRate = 1000.0;
inline constexpr double maxRate = 768000.0;
inline constexpr std::uint32_t maxBlock = 65536;
inline constexpr double maxSeconds = 86400.0;

// One "symbol=value", with where it came from for messages ("--set",
// "--at 2", "demo.txt line 3").
struct Assignment {
    std::string symbol;
    double value;
    std::string origin;
};

struct TimedAssignment {
    double time;  // seconds from the first frame
    Assignment assignment;
};

struct Options {
    double rate = 48000.0;
    std::uint32_t block = 256;
    std::optional<double> seconds;  // fixed length
    std::optional<double> settle;   // fixed time after the last event
    std::vector<Assignment> initial;
    std::vector<TimedAssignment> events;  // in the order given
    std::string csvPath;
    std::string wavPath;
    std::string plotPath;
    bool help = false;
};

// Throws Failure (StatusBadInput) with a message naming the bad argument.
Options parseOptions(int argc, const char* const* argv);

// Appends the events of a script: one "TIME symbol=value [symbol=value...]"
// per line, '#' to the end of a line is a comment. Throws Failure.
void readScript(const std::string& path, std::vector<TimedAssignment>& events);

std::string usage();

}  // namespace render
