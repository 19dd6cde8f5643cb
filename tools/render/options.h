// The command line and the scenario script, parsed into plain values. Only the
// syntax is checked here; control symbols are checked against the plugin's
// ports once it is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"

namespace render {

// Limits of what the tool renders. The rotor speeds stay below 16 Hz, so even
// the lowest rate leaves every frame well under half a turn: the unwrapped
// angle, and the speed derived from it, stay unambiguous.
inline constexpr double minRate = 1000.0;
inline constexpr double maxRate = 768000.0;
inline constexpr std::uint32_t maxBlock = 65536;
// The longest render, a day: no event, --seconds, --settle or default length
// reaches past it.
inline constexpr double maxSeconds = 86400.0;
// After the last rotor has reached its speed or come to rest, this much more,
// so the picture shows them steady (a rest is only known as one after half a
// second of stillness, which this includes).
inline constexpr double tailSeconds = 1.5;
inline constexpr double maxSettleSeconds = 3600.0;

// One "symbol=value", with the value as the user typed it and where it came
// from for messages ("--set", "--at 2", "demo.txt line 3"). `order` is its
// place in what was given (the scripts' lines in turn, then the command
// line), which the messages follow.
struct Assignment {
    std::string symbol;
    double value;
    std::string text;
    std::string origin;
    std::uint64_t order = 0;
};

// A script line that could not be read, at its place in what was given. The
// errors are collected rather than thrown, so that those found once the
// plugin's controls are known are told in the same list, in line order.
struct InputError {
    std::uint64_t order;
    std::string message;
};

// The most input errors told in one run; the rest are counted.
inline constexpr std::size_t maxInputErrors = 20;

// Throws Failure (StatusBadInput) with the errors in the order of their
// places, at most maxInputErrors of them, one a line.
[[noreturn]] void refuse(std::vector<InputError> errors);

struct TimedAssignment {
    double time;  // seconds from the first frame
    Assignment assignment;
};

struct Options {
    double rate = 48000.0;
    std::uint32_t block = 256;
    std::optional<double> seconds;         // fixed length
    std::optional<double> settle;          // fixed time after the last event
    std::string preset;                    // label or URI, applied before --set
    std::vector<Assignment> initial;       // the scripts' "set" lines, then --set
    std::vector<TimedAssignment> events;   // in the order given
    std::vector<ReadFile> scripts;         // the regular files among them
    std::vector<InputError> scriptErrors;  // lines of the scripts not understood
    std::string csvPath;
    std::uint32_t csvEvery = 1;
    bool largeCsv = false;
    std::string wavPath;
    WavValues wavValues = WavValues::Bipolar;
    std::string plotPath;
    bool help = false;
    bool version = false;
};

// Throws Failure (StatusBadInput) with a message naming the bad argument.
Options parseOptions(int argc, const char* const* argv);

// What the scripts of a render say, in the order read.
struct Script {
    std::vector<TimedAssignment> events;
    std::vector<Assignment> initial;  // "set" lines
    // "seconds S" and "settle S", with where they were given.
    std::optional<double> seconds, settle;
    std::string secondsOrigin, settleOrigin;
    std::vector<InputError> errors;
    std::vector<ReadFile> read;  // the regular files among them
    std::uint64_t lines = 0;     // read so far, for the places of what follows
};

// Reads a script ("-": standard input) into `script`: one
// "TIME symbol=value [symbol=value...]" per line, or one of the keywords
// "set symbol=value...", "seconds S", "settle S"; '#' to the end of a line is
// a comment; a leading byte-order mark and CRLF line ends are taken as the
// editors that write them mean them. A line not understood is added to its
// errors. Throws Failure when the file cannot be read.
void readScript(const std::string& path, Script& script);

std::string usage();

}  // namespace render
