// The picture of a render: speed and angle panels drawn by gnuplot, with the
// events and the summary's moments marked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bounds.h"
#include "frames.h"
#include "output_file.h"

namespace render {

struct Options;
class Summary;

enum class PlotFormat { Png, Svg, Unknown };
// By the name's extension, in any case; "-" has none.
PlotFormat plotFormat(const std::string& path);

// What the picture says beside the curves.
struct PlotText {
    std::string title;
    std::string settings;  // the controls that differ from their defaults
};

// A rotor's angle counted on from its first frame, exact however long the
// render: the turns completed, as a whole number, and the output's own value
// within the turn. A sum of per-frame steps would drift, by most of a degree
// after 2e9 frames (half a day at 48 kHz).
struct Turns {
    std::int64_t whole = 0;
    float output = 0.0f;  // 0 <= output < vortalix::outputPerTurn

    bool operator<(const Turns& o) const {
        return whole != o.whole ? whole < o.whole : output < o.output;
    }
    double degrees() const { return static_cast<double>(output) * degreesPerOutput; }
    // The turns from `from` to these.
    double since(const Turns& from) const {
        return static_cast<double>(whole - from.whole) +
               (static_cast<double>(output) - static_cast<double>(from.output)) / outputTurn;
    }
};

// Counts a rotor's turns from its outputs and the frames on which the meter
// found them to wrap. An output at the top of the scale, a phase just below
// a turn rounded up, is the next turn's 0.
class TurnCount {
public:
    // The turns of an output once the output has wrapped `wraps` times.
    static Turns at(std::int64_t wraps, float angle) {
        return angle >= vortalix::outputPerTurn ? Turns{wraps + 1, angle - vortalix::outputPerTurn}
                                                : Turns{wraps, angle};
    }
    // As of the latest output.
    Turns turns() const { return at(wraps_, last_); }
    // Turns as one number in the same order: the whole turns above the
    // output's bits, which a non-negative float orders as its value does.
    static std::int64_t key(const Turns& t) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &t.output, sizeof bits);
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.whole) << 32 | bits);
    }
    static Turns unkey(std::int64_t k) {
        const auto bits = static_cast<std::uint32_t>(k & 0xffffffff);
        float output = 0.0f;
        std::memcpy(&output, &bits, sizeof output);
        return {k >> 32, output};
    }

    // The `n` outputs of frames `frame` on, in steps of `step` (the first
    // one `first` long), the frames on which they wrapped from `*wrap` on
    // (those before `frame` already passed): `each(lo, hi)` is given the keys
    // of the lowest and highest turns of each step and of the output before
    // it. Moves `wrap` past the wraps taken.
    template <class Each>
    void steps(const float* angle, std::uint64_t frame, std::size_t n, const std::uint64_t*& wrap,
               const std::uint64_t* wrapEnd, std::size_t first, std::size_t step, Each each) {
        if (n == 0) return;
        // The first output stands for the one before it.
        if (!started_) last_ = angle[0];
        started_ = true;
        for (std::size_t i = 0; i < n;) {
            const std::size_t end = std::min(n, i + first);
            first = step;
            std::int64_t lo = 0;
            std::int64_t hi = 0;
            if (wrap == wrapEnd || *wrap >= frame + end)
                unbroken(angle + i, end - i, lo, hi);
            else
                broken(angle, frame, i, end, wrap, wrapEnd, lo, hi);
            each(lo, hi);
            i = end;
        }
    }

private:
    // The common step, one with no wrap in it: its lowest and highest
    // outputs, with the one before it, are its lowest and highest turns, and
    // the scan for them is all it costs.
    void unbroken(const float* angle, std::size_t n, std::int64_t& lo, std::int64_t& hi) {
        float low = 0.0f;
        float high = 0.0f;
        boundsOf(
            n, [angle](std::size_t k) { return angle[k]; }, low, high);
        lo = key(at(wraps_, std::min(low, last_)));
        hi = key(at(wraps_, std::max(high, last_)));
        last_ = angle[n - 1];
    }
    // Outputs [i, end) with a wrap among them, a run between wraps at a time:
    // between two wraps the turns are ordered as the outputs are, an output
    // at the top of the scale above all others.
    void broken(const float* angle, std::uint64_t frame, std::size_t i, std::size_t end,
                const std::uint64_t*& wrap, const std::uint64_t* wrapEnd, std::int64_t& lo,
                std::int64_t& hi) {
        lo = key(turns());
        hi = lo;
        for (std::size_t from = i; from < end;) {
            if (wrap != wrapEnd && *wrap == frame + from) {
                ++wraps_;
                ++wrap;
            }
            const std::size_t to = wrap != wrapEnd && *wrap < frame + end
                                       ? static_cast<std::size_t>(*wrap - frame)
                                       : end;
            float low = 0.0f;
            float high = 0.0f;
            boundsOf(
                to - from, [p = angle + from](std::size_t k) { return p[k]; }, low, high);
            lo = std::min(lo, key(at(wraps_, low)));
            hi = std::max(hi, key(at(wraps_, high)));
            last_ = angle[to - 1];
            from = to;
        }
    }

    std::int64_t wraps_ = 0;
    float last_ = 0.0f;
    bool started_ = false;
};

// Keeps what each pixel column of the picture holds (the range of angles and
// speeds of the frames it covers, never a sample of them, so no panel can
// alias), a close view of the seconds before each rest, and draws them with
// gnuplot at the end.
// An output writer (output_set.h tells their shape).
class Plotter {
public:
    static constexpr const char* option = "--plot";
    static const std::string& path(const Options& o);
    // Throws Failure (StatusBadInput) for "-": a picture is a file.
    static void checkName(const std::string& path);
    // The range of a run of frames' speeds alone.
    static constexpr bool readsSpeeds = false;

    // Throws Failure (StatusOutputFailed) when there is no gnuplot to draw it.
    Plotter(const Options& o, std::uint64_t frames);
    void open();
    // The rows, and the rests `summary` found up to them.
    void write(const Rows& rows, const Summary& summary);
    // Runs gnuplot; throws Failure (StatusOutputFailed) with its message.
    void finish(const Summary& summary, const PlotText& text);
    static std::string summaryLines(std::uint64_t) { return ""; }
    // Null until opened.
    OutputFile* file() { return file_ ? &*file_ : nullptr; }

    // Close views: this long before a rest and after it, at most this many.
    static constexpr double zoomBefore = 2.0;
    static constexpr double zoomAfter = 0.5;
    static constexpr std::size_t maxZooms = 4;

private:
    void add(const Rows& rows);
    // The rests `summary` found since the last call: keeps the seconds around
    // each for a close view. Call once the rows up to half a second past each
    // rest have been added.
    void rests(const Summary& summary);
    void rest(int rotor, std::uint64_t frame, double degrees);

    // The lowest and highest of the values taken; empty until one is.
    template <class T>
    struct Range {
        T lo{}, hi{};
        bool any = false;
        bool empty() const { return !any; }
        void take(T v) {
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
        void take(const Range& o) {
            if (o.any) {
                take(o.lo);
                take(o.hi);
            }
        }
    };
    // What one rotor did over a run of frames: the range of its unwrapped
    // angle and speed, and the speed at its first and last frame.
    struct Stretch {
        Range<Turns> turns;
        Range<float> hz;
        float hzFirst = 0.0f, hzLast = 0.0f;
        // `later` follows on from these frames.
        void merge(const Stretch& later) {
            turns.take(later.turns);
            hz.take(later.hz);
            hzLast = later.hzLast;
        }
    };
    // The frames of one bucket, or of one pixel column.
    struct Bucket {
        Stretch rotor[rotorCount];
        bool used = false;
        void merge(const Bucket& later) {
            for (int r = 0; r < rotorCount; ++r) rotor[r].merge(later.rotor[r]);
        }
    };
    struct Fine {
        std::uint64_t index;  // frame / fineStride_
        Range<Turns> turns;
    };
    struct Zoom {
        int rotor;
        std::uint64_t frame;
        double degrees;
        std::vector<Fine> fine;
    };
    // The bucket for `frame`, opened with the frame before it where new.
    Bucket& bucketAt(std::uint64_t frame, const Turns previous[rotorCount],
                     const float previousHz[rotorCount]);
    // The gnuplot script, in picture_script.cpp.
    struct Script;
    std::string script(const Summary& summary, const PlotText& text) const;

    std::string path_;
    std::optional<OutputFile> file_;
    PlotFormat format_;
    std::string gnuplot_;
    double rate_;
    std::uint64_t stride_ = 1;  // frames per bucket, doubled whenever the buckets fill up
    std::vector<Bucket> buckets_;
    std::uint64_t fineStride_;
    // The last few seconds, fine-grained: the keys of the lowest and highest
    // turns of fine step i at i modulo the size, those up to fineEnd_ - 1
    // taken.
    std::vector<std::pair<std::int64_t, std::int64_t>> ring_[rotorCount];
    std::uint64_t fineEnd_ = 0;
    std::vector<Zoom> zooms_;
    std::size_t restCount_ = 0;
    std::size_t restsSeen_ = 0;  // of the summary's
    TurnCount count_[rotorCount];
    std::uint64_t frames_ = 0;
};

}  // namespace render
