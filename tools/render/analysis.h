// What the rendered outputs say about the rotors: each rotor's speed from its
// unwrapped angle, and for each event the time until each rotor reaches its new
// speed (or comes to rest, and where).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace render {

inline constexpr int rotorCount = 2;
inline constexpr const char* rotorNames[rotorCount] = {"horn", "drum"};

// One output frame with the speeds measured around it.
struct Row {
    std::uint64_t frame;
    float angle[rotorCount];  // the plugin's outputs: turns x 10
    double hz[rotorCount];
};

// A rotor's angle counted on in turns from the plugin's 0..10 output. The
// rotors only turn forward and by far less than half a turn a frame: a large
// drop is a wrap from 10 to 0.
class AngleUnwrap {
public:
    // The angle so far, in turns, once `angle` is the latest output.
    double next(float angle) {
        if (!started_) {
            turns_ = angle / 10.0;
            started_ = true;
        } else {
            double d = static_cast<double>(angle) - static_cast<double>(last_);
            if (d < -5.0) d += 10.0;
            turns_ += d / 10.0;
        }
        last_ = angle;
        return turns_;
    }
    double turns() const { return turns_; }

private:
    double turns_ = 0.0;
    float last_ = 0.0f;
    bool started_ = false;
};

// Speed from the unwrapped angle over a window centred on each frame. One
// frame's difference is too coarse: single-precision outputs near 10 resolve
// about 1e-7 turns, against 1.7e-5 turns a frame at 0.8 Hz and 48 kHz. Over
// 5 ms the error stays below 1e-4 Hz. Rows come out `halfWindow` frames late.
class SpeedMeter {
public:
    SpeedMeter(double rate, double windowSeconds = 0.005);
    void push(const float* horn, const float* drum, std::uint32_t frames, std::vector<Row>& rows);
    // Emits the rows still held, with windows cut short at the end.
    void finish(std::vector<Row>& rows);
    std::uint64_t halfWindow() const { return half_; }

private:
    struct Sample {
        float angle[rotorCount];
        double turns[rotorCount];
    };
    void emit(std::uint64_t last, std::vector<Row>& rows);

    double rate_;
    std::uint64_t half_;
    std::deque<Sample> window_;  // frames first_ .. first_ + size - 1
    std::uint64_t first_ = 0;
    std::uint64_t next_ = 0;  // next row to emit
    std::uint64_t pushed_ = 0;
    AngleUnwrap unwrap_[rotorCount];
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
    // to its target from within 0.001 Hz.
    bool curved = false;
};

class Summary {
public:
    // Speeds within this of the target count as reached: three times the
    // meter's worst error, and far below any audible difference.
    static constexpr double reachTolerance = 1e-4;
    // A rotor whose output stays constant this long is at rest; during a
    // stop-at-angle run the output changes well within it to the last frame.
    static constexpr double restHold = 0.5;

    // `halfWindow` is the meter's: a speed measured on frame f covers frames
    // up to f + halfWindow.
    Summary(double rate, std::uint64_t halfWindow, const double initialTarget[rotorCount],
            std::vector<Mark> marks);
    void add(const Row& row);
    void finish();
    // Every goal resolved and the last event passed: nothing left to wait for.
    bool settled() const;
    const std::vector<Mark>& marks() const { return marks_; }
    // Rest angles in degrees, where a rotor is at rest at the end.
    std::optional<double> restAngle(int rotor) const;
    double finalSpeed(int rotor) const { return tracks_[rotor].lastHz; }
    double finalAngle(int rotor) const { return tracks_[rotor].lastAngle * 36.0; }
    // The last frame on which a rotor reached its speed or came to rest.
    std::uint64_t lastOutcomeFrame() const { return lastOutcome_; }
    std::string report() const;

    struct Outcome {
        std::size_t mark;
        double target;
        enum Kind { Reached, Rested, Interrupted, Unfinished } kind;
        std::uint64_t frame;  // reached or rest frame; else where it was cut
        double value;         // rest angle (degrees) or speed when cut (Hz)
        std::size_t by;       // Interrupted: the mark that cut it
    };
    const std::vector<Outcome>& outcomes(int rotor) const { return tracks_[rotor].outcomes; }
    // A switch the selector took back within its delay: the rotor never left
    // the speed it had, so there is no arrival to report or mark.
    bool returnedInTime(const Outcome& o) const {
        const Mark& m = marks_[o.mark];
        return o.kind == Outcome::Reached && m.cancels && o.frame - m.frame <= half_;
    }
    // Every rest found so far, in order: (rotor, outcome index).
    const std::vector<std::pair<int, std::size_t>>& rests() const { return rests_; }

private:
    // What a mark meant for a rotor whose goal it left alone.
    struct Note {
        bool opened = false;                 // the mark set a new goal
        std::optional<std::size_t> heading;  // the mark of a goal still open
        double hz = 0.0;                     // else: speed at the mark
        bool still = false;                  // else: at rest, at `degrees`
        double degrees = 0.0;
    };
    struct Goal {
        std::size_t mark;
        double target;
    };
    struct Track {
        double target;
        std::optional<Goal> goal;
        float lastAngle = 0.0f;
        std::uint64_t lastChange = 0;
        bool any = false;
        double lastHz = 0.0;
        std::deque<double> recent;  // the speeds of the last rows, newest last
        std::vector<Outcome> outcomes;
    };
    // The next mark coming into force for `rotor`: a new goal, or a note of
    // what the rotor was doing.
    void enterMark(int rotor);
    // `rotor` in `row`: its goal reached, or its rest found.
    void follow(int rotor, const Row& row);
    // Where the ramp toward `rotor`'s goal ended, once `row` reads its target.
    std::uint64_t reachFrame(int rotor, const Row& row) const;
    // The speeds kept for it: some 40 ms, as many windows.
    std::size_t recentRows() const { return 18 * half_ + 2; }
    void close(int rotor, Outcome::Kind kind, std::uint64_t frame, double value,
               std::size_t by = 0);
    std::string line(int rotor, const Outcome& o, std::size_t from) const;
    std::string notes(const Outcome& o, std::size_t from) const;
    // Mark `m`'s lines for `rotor` in the report: the outcome of the goal it
    // set or left open (`goal`, the mark that set it), or what the rotor did.
    std::string effect(int rotor, std::size_t m) const;
    std::string outcomeLines(int rotor, std::size_t m, std::size_t goal) const;

    double rate_;
    std::uint64_t half_;
    std::uint64_t restFrames_;
    std::vector<Mark> marks_;
    std::size_t nextMark_ = 0;
    std::uint64_t lastFrame_ = 0;
    std::uint64_t lastOutcome_ = 0;
    Track tracks_[rotorCount];
    std::vector<std::array<Note, rotorCount>> notes_;  // one per mark
    std::vector<std::pair<int, std::size_t>> rests_;
};

}  // namespace render
