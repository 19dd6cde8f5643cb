// A render's timeline, worked out before the first frame: the control values
// at the start (the plugin's defaults, a preset, --set), the events as control
// changes on frames, what the plugin will make of them (the speed each rotor
// heads for after each group of changes, and when the selector's switches
// take effect), and how long the render runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "options.h"
#include "plugin_host.h"

namespace render {

class Warnings;

// One control's new value, in force from `frame` on.
struct Change {
    std::uint64_t frame;
    std::size_t slot;  // into the plugin's controls
    float value;
};

// The longest wait for the rotors to settle after the last event. Even the
// slowest settings (drum braking 20 s from 10 Hz, or a one-pole ramp) settle
// well within it.
inline constexpr double settleLimitSeconds = 120.0;

// How long the render runs, in frames.
struct Length {
    std::optional<std::uint64_t> fixed;  // by --seconds, or --settle after the last event
    std::uint64_t longest;               // the longest render
    std::uint64_t lastEvent;             // the frame of the last event applied, or 0
    // An open end stops waiting for the rotors here.
    std::uint64_t giveUp;
    // After the last rotor has reached its speed or come to rest, this much more.
    std::uint64_t tail;
    // The most frames the render can have: its fixed length, or the wait for
    // the rotors to settle at its limit.
    std::uint64_t bound() const;
    // An open end, once the last rotor settled on `frame`.
    std::uint64_t settledEnd(std::uint64_t frame) const;
};

struct Timeline {
    // Warns of values beyond a port's range and of events past the end, each
    // kind once with a count. Throws Failure: StatusBadInput for unknown
    // controls with the scripts' other errors, or a --settle past
    // the longest render, StatusNoPlugin for a plugin without the controls
    // this tool predicts from.
    Timeline(const Options& options, PluginHost& host);

    // The plugin's controls as the host read them (symbols, slots, ranges,
    // defaults), copied once.
    std::vector<ControlPort> controls;
    std::vector<float> defaults;       // the plugin's, one per control
    std::vector<float> initial;        // with the preset and --set applied
    std::vector<std::string> given;    // the initial values as given
    std::string presetLabel;           // empty without --preset
    double initialTarget[rotorCount];  // the speed each rotor heads for at the start
    std::vector<Change> changes;       // in time order
    std::vector<Mark> marks;           // the changes grouped by frame
    Length length;

private:
    // The controls the plugin's switches and speeds depend on, by its own rules.
    struct Rule;
    void startValues(const Options& o, const std::vector<std::pair<std::string, float>>& preset,
                     Warnings& warnings);
    void addEvents(const Options& o, Warnings& warnings);
    void predictSwitches(const Rule& rule, double rate);
    void finishLength(const Options& o);
};

}  // namespace render
