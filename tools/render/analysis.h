// What the rendered outputs say about the rotors: each rotor's speed from its
// unwrapped angle, and for each event the time until each rotor reaches its new
// speed (or comes to rest, and where).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "frames.h"

namespace render {

// The drop in output that tells a wrap.
inline constexpr double halfTurn = outputTurn / 2.0;

// A rotor's angle counted on in turns from the plugin's outputs. The rotors
// only turn forward and by far less than half a turn a frame: a drop of more
// than half a turn is a wrap from the top of the scale back to 0. This is the
// one place the outputs are unwrapped; the rows tell the outputs the frames
// on which they wrapped.
class AngleUnwrap {
public:
    // The next `n` outputs: the angle as of each, in turns, into `turns`,
    // and `wrapped(i)` for each output i that wrapped.
    template <class Wrapped>
    void run(const float* angle, double* turns, std::size_t n, Wrapped wrapped) {
        std::size_t i = 0;
        if (!started_ && n > 0) {
            turns_ = angle[0] / outputTurn;
            started_ = true;
            last_ = angle[0];
            turns[i++] = turns_;
        }
        double t = turns_;
        float last = last_;
        for (; i < n; ++i) {
            double d = static_cast<double>(angle[i]) - static_cast<double>(last);
            if (d < -halfTurn) {
                d += outputTurn;
                wrapped(i);
            }
            t += d / outputTurn;
            last = angle[i];
            turns[i] = t;
        }
        turns_ = t;
        last_ = last;
    }

private:
    double turns_ = 0.0;
    float last_ = 0.0f;
    bool started_ = false;
};

// Speed from the unwrapped angle over a window centred on each frame. One
// frame's difference is too coarse: single-precision outputs near 10 resolve
// about 1e-7 turns, against 1.7e-5 turns a frame at 0.8 Hz and 48 kHz. Over
// 5 ms the error stays below 1e-4 Hz. A frame is measured once the frames
// `halfWindow` after it are in, or the end; its speed is worked out only when
// asked for: without outputs, most frames' speeds are never read.
class SpeedMeter {
public:
    SpeedMeter(double rate, double windowSeconds = 0.005);
    // The plugin's outputs for the next `frames` frames.
    void push(const float* horn, const float* drum, std::uint32_t frames);
    // No more frames: the last windows are cut short at the end.
    void finish() { finished_ = true; }
    // Frames before this one are measured.
    std::uint64_t measured() const {
        return finished_ ? pushed_ : pushed_ > half_ ? pushed_ - half_ : 0;
    }
    std::uint64_t halfWindow() const { return half_; }

    // For the frames from the first one not yet measured at the last push
    // on: the outputs from `frame` on, and one frame's speed.
    const float* angles(int rotor, std::uint64_t frame) const {
        return tracks_[rotor].angle.data() + (frame - first_);
    }
    double speed(int rotor, std::uint64_t frame) const;
    // The speeds of the measured frames [from, to), valid until the next call
    // for the same rotor.
    const double* speeds(int rotor, std::uint64_t from, std::uint64_t to);
    // The range of the speeds of the measured frames [from, to), to > from,
    // the same values as speeds() gives without keeping each.
    SpeedRange speedRange(int rotor, std::uint64_t from, std::uint64_t to) const;
    // Measured frames [from, to), with their speeds if `withSpeeds`.
    Rows rows(std::uint64_t from, std::uint64_t to, bool withSpeeds);

private:
    struct Track {
        std::vector<float> angle;  // frames first_ on
        std::vector<double> turns;
        std::vector<std::uint64_t> wraps;  // the frames, first_ on, on which the output wrapped
        std::vector<double> hz;            // the speeds last asked for
        AngleUnwrap unwrap;
    };

    double rate_;
    std::uint64_t half_;
    // The window's length in seconds, for every frame with a whole window.
    double seconds_;
    std::uint64_t first_ = 0;  // the oldest frame kept
    std::uint64_t pushed_ = 0;
    bool finished_ = false;
    Track tracks_[rotorCount];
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
    // Takes the measured frames from the next one up to `to`. Returns the
    // frame after the last one taken: `to`, or sooner, just after a frame on
    // which a mark came into force, a goal was reached or a rest found, so
    // that the caller can look at settled() and rests() there.
    std::uint64_t advance(SpeedMeter& meter, std::uint64_t to);
    void finish();
    // Every goal resolved and the last event passed: nothing left to wait for.
    bool settled() const;
    const std::vector<Mark>& marks() const { return marks_; }
    // Rest angles in degrees, where a rotor is at rest at the end.
    std::optional<double> restAngle(int rotor) const;
    double finalSpeed(int rotor) const { return tracks_[rotor].lastHz; }
    double finalAngle(int rotor) const { return tracks_[rotor].lastAngle * degreesPerOutput; }
    // The last frame on which a rotor reached its speed or came to rest.
    std::uint64_t lastOutcomeFrame() const { return lastOutcome_; }
    double rate() const { return rate_; }
    // The marks that came into force before the end: the first this many.
    std::size_t marksInForce() const { return nextMark_; }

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

    // What a mark meant for a rotor whose goal it left alone.
    struct Note {
        bool opened = false;                 // the mark set a new goal
        std::optional<std::size_t> heading;  // the mark of a goal still open
        double hz = 0.0;                     // else: speed at the mark
        bool still = false;                  // else: at rest, at `degrees`
        double degrees = 0.0;
    };
    // Mark `mark`'s note for `rotor`, once the mark came into force.
    const Note& note(std::size_t mark, int rotor) const { return notes_[mark][rotor]; }

private:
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
        // The speeds of frames recentFrom .. recentTo - 1 while a goal is
        // followed, each at its frame modulo the size.
        std::vector<double> recent;
        std::uint64_t recentFrom = 0, recentTo = 0;
        std::vector<Outcome> outcomes;
    };
    // The next mark coming into force for `rotor`: a new goal, or a note of
    // what the rotor was doing.
    void enterMark(int rotor);
    // The first of frames [from, to) on which `rotor` reaches its goal or
    // comes to rest; `to` if none.
    std::uint64_t firstOutcome(int rotor, SpeedMeter& meter, std::uint64_t from, std::uint64_t to);
    // Keeps the speeds of frames [from, from + n) for reachFrame.
    static void keepRecent(Track& t, std::uint64_t from, const double* hz, std::size_t n);
    // `rotor` as frames [from, to) leave it: its last change, angle, speed.
    void pass(int rotor, const SpeedMeter& meter, std::uint64_t from, std::uint64_t to);
    // Where the ramp toward `rotor`'s goal ended, once `frame` reads its target.
    std::uint64_t reachFrame(int rotor, std::uint64_t frame) const;
    // How far back the speeds it reads go: some 40 ms, as many windows.
    std::uint64_t recentRows() const { return 18 * half_ + 2; }
    void close(int rotor, Outcome::Kind kind, std::uint64_t frame, double value,
               std::size_t by = 0);

    double rate_;
    std::uint64_t half_;
    std::uint64_t restFrames_;
    std::vector<Mark> marks_;
    std::size_t nextMark_ = 0;
    std::uint64_t taken_ = 0;  // frames taken so far
    std::uint64_t lastFrame_ = 0;
    std::uint64_t lastOutcome_ = 0;
    Track tracks_[rotorCount];
    std::vector<std::array<Note, rotorCount>> notes_;  // one per mark
    std::vector<std::pair<int, std::size_t>> rests_;
};

}  // namespace render
