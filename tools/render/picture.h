// The picture of a render: speed and angle panels drawn by gnuplot, with the
// events and the summary's moments marked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "analysis.h"
#include "output_file.h"

namespace render {

enum class PlotFormat { Png, Svg, Unknown };
// By the name's extension, in any case; "-" has none.
PlotFormat plotFormat(const std::string& path);

// What the picture says beside the curves.
struct PlotText {
    std::string title;
    std::string settings;  // the controls that differ from their defaults
};

// Keeps what each pixel column of the picture holds (the range of angles and
// speeds of the frames it covers, never a sample of them, so no panel can
// alias), a close view of the seconds before each rest, and draws them with
// gnuplot at the end.
class Plotter {
public:
    // `gnuplot` as findGnuplot gives it.
    Plotter(const std::string& path, std::string gnuplot, double rate);
    void add(const Rows& rows);
    // The summary found `rotor` at rest from `frame` on: keeps the seconds
    // around it for a close view. Call once the rows up to half a second past
    // `frame` have been added.
    void rest(int rotor, std::uint64_t frame, double degrees);
    // Runs gnuplot; throws Failure (StatusOutputFailed) with its message.
    void finish(const Summary& summary, const PlotText& text);
    OutputFile& file() { return file_; }

    // Close views: this long before a rest and after it, at most this many.
    static constexpr double zoomBefore = 2.0;
    static constexpr double zoomAfter = 0.5;
    static constexpr std::size_t maxZooms = 4;

private:
    // The lowest and highest of the values taken; empty until one is.
    template <class T>
    struct Range {
        T lo = std::numeric_limits<T>::infinity();
        T hi = -std::numeric_limits<T>::infinity();
        bool empty() const { return hi < lo; }
        void take(T v) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        void take(const Range& o) {
            lo = std::min(lo, o.lo);
            hi = std::max(hi, o.hi);
        }
    };
    // What one rotor did over a run of frames: the range of its unwrapped
    // angle (turns) and speed, and the speed at its first and last frame.
    struct Stretch {
        Range<double> turns;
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
        Range<double> turns;
    };
    struct Zoom {
        int rotor;
        std::uint64_t frame;
        double degrees;
        std::vector<Fine> fine;
    };
    void add(const Row& row);
    // The gnuplot script, in picture_script.cpp.
    struct Script;
    std::string script(const Summary& summary, const PlotText& text) const;

    OutputFile file_;
    PlotFormat format_;
    std::string gnuplot_;
    double rate_;
    std::uint64_t stride_ = 1;  // frames per bucket, doubled whenever the buckets fill up
    std::vector<Bucket> buckets_;
    std::uint64_t fineStride_;
    std::deque<Fine> ring_[rotorCount];  // the last few seconds, fine-grained
    std::vector<Zoom> zooms_;
    std::size_t restCount_ = 0;
    AngleUnwrap unwrap_[rotorCount];
    std::uint64_t frames_ = 0;
};

}  // namespace render
