#include "picture.h"

#include <cmath>
#include <cstring>

#include "analysis.h"
#include "failure.h"
#include "gnuplot.h"
#include "options.h"

namespace render {
namespace {

constexpr std::size_t maxBuckets = 8192;

// The bytes kept of either end of a picture to tell a whole one.
constexpr std::size_t pictureEdge = 16;

// A picture's first and last bytes (up to pictureEdge of each) as a whole one
// of `format` begins and ends: a PNG with its signature and its IEND chunk,
// an SVG with its XML declaration or root element, and that element closed.
bool complete(PlotFormat format, const std::string& head, const std::string& tail) {
    if (format == PlotFormat::Svg) {
        const std::size_t end = tail.find_last_not_of(" \t\r\n");
        return (head.rfind("<?xml", 0) == 0 || head.rfind("<svg", 0) == 0) &&
               end != std::string::npos && end >= 5 && tail.compare(end - 5, 6, "</svg>") == 0;
    }
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // An empty chunk: its length, its type and its CRC.
    static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return head.rfind(signature, 0) == 0 && tail.size() >= iend.size() &&
           tail.compare(tail.size() - iend.size(), iend.size(), iend) == 0;
}

}  // namespace

PlotFormat plotFormat(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return PlotFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return PlotFormat::Png;
    if (ext == "svg") return PlotFormat::Svg;
    return PlotFormat::Unknown;
}

const std::string& Plotter::path(const Options& o) { return o.plotPath; }

void Plotter::checkName(const std::string& path) {
    if (path == "-")
        throw Failure{StatusBadInput, "--plot needs a file name ending in .png or .svg"};
}

Plotter::Plotter(const Options& o, std::uint64_t)
    : path_(o.plotPath),
      format_(plotFormat(path_)),
      gnuplot_(findGnuplot()),
      rate_(o.rate),
      fineStride_(std::max<std::uint64_t>(1, std::llround(rate_ / 4000.0))) {
    buckets_.reserve(maxBuckets);
    const auto keep = static_cast<std::size_t>((zoomBefore + zoomAfter + 1.0) * rate_ /
                                               static_cast<double>(fineStride_));
    for (auto& ring : ring_) ring.resize(keep + 1);
}

Plotter::Bucket& Plotter::bucketAt(std::uint64_t frame, const Turns previous[rotorCount],
                                   const float previousHz[rotorCount]) {
    std::uint64_t index = frame / stride_;
    while (index >= maxBuckets) {
        // Twice the frames per bucket: merge neighbours, which stay aligned
        // to multiples of the stride from frame 0.
        for (std::size_t i = 0; i < buckets_.size() / 2; ++i) {
            Bucket& a = buckets_[2 * i];
            a.merge(buckets_[2 * i + 1]);
            buckets_[i] = a;
        }
        buckets_.resize(buckets_.size() / 2);
        stride_ *= 2;
        index = frame / stride_;
    }
    if (index >= buckets_.size()) {
        // A new bucket starts from the frame before it, so that neighbouring
        // columns join up.
        Bucket b;
        for (int r = 0; r < rotorCount; ++r) {
            Stretch& s = b.rotor[r];
            s.turns.take(previous[r]);
            s.hz.take(previousHz[r]);
            s.hzFirst = previousHz[r];
        }
        b.used = true;
        buckets_.resize(index);
        buckets_.push_back(b);
    }
    return buckets_.back();
}

void Plotter::open() { file_.emplace(path_, true); }

void Plotter::write(const Rows& rows, const Summary& summary) {
    add(rows);
    rests(summary);
}

void Plotter::rests(const Summary& summary) {
    for (; restsSeen_ < summary.rests().size(); ++restsSeen_) {
        const auto [rotor, index] = summary.rests()[restsSeen_];
        const Summary::Outcome& rest = summary.outcomes(rotor)[index];
        this->rest(rotor, rest.frame, rest.value);
    }
}

// A bucket's frames at a time, and within it a fine step's: each rotor's
// turns and speeds over them in loops of their own.
void Plotter::add(const Rows& rows) {
    const std::uint64_t* wrap[rotorCount];
    for (int r = 0; r < rotorCount; ++r) wrap[r] = rows.wraps[r].at;
    for (std::size_t i = 0; i < rows.count;) {
        const std::uint64_t frame = rows.first + i;
        Turns previous[rotorCount];
        float previousHz[rotorCount];
        for (int r = 0; r < rotorCount; ++r) {
            // The first frame stands for the one before it.
            previous[r] = frames_ == 0 ? TurnCount::at(0, rows.angle[r][i]) : count_[r].turns();
            previousHz[r] = buckets_.empty() ? static_cast<float>(rows.speed(r, i))
                                             : buckets_.back().rotor[r].hzLast;
        }
        Bucket& b = bucketAt(frame, previous, previousHz);
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(rows.count - i, (frame / stride_ + 1) * stride_ - frame));
        const std::uint64_t fineEnd = (frame + n - 1) / fineStride_ + 1;
        for (int r = 0; r < rotorCount; ++r) {
            Stretch& s = b.rotor[r];
            auto& ring = ring_[r];
            // With the frame before: already taken where the bucket and a
            // fine step go on, and where they start, taken as they do.
            std::uint64_t fine = frame / fineStride_;
            auto at = static_cast<std::size_t>(fine % ring.size());
            std::int64_t lo = TurnCount::key(previous[r]);
            std::int64_t hi = lo;
            count_[r].steps(rows.angle[r] + i, frame, n, wrap[r],
                            rows.wraps[r].at + rows.wraps[r].count,
                            (fine + 1) * fineStride_ - frame, fineStride_,
                            [&](std::int64_t stepLo, std::int64_t stepHi) {
                                auto& slot = ring[at];
                                if (fine >= fineEnd_) {
                                    slot = {stepLo, stepHi};
                                } else {
                                    slot.first = std::min(slot.first, stepLo);
                                    slot.second = std::max(slot.second, stepHi);
                                }
                                lo = std::min(lo, stepLo);
                                hi = std::max(hi, stepHi);
                                ++fine;
                                if (++at == ring.size()) at = 0;
                            });
            s.turns.take(TurnCount::unkey(lo));
            s.turns.take(TurnCount::unkey(hi));
            // Rounding to float keeps the order, so the range is found
            // before it (no speed is a negative zero).
            const SpeedRange hz = rows.speedRange(r, i, n);
            s.hz.take(static_cast<float>(hz.lo));
            s.hz.take(static_cast<float>(hz.hi));
            s.hzLast = static_cast<float>(hz.last);
        }
        fineEnd_ = fineEnd;
        frames_ = frame + n;
        i += n;
    }
}

void Plotter::rest(int rotor, std::uint64_t frame, double degrees) {
    ++restCount_;
    const double from = static_cast<double>(frame) - zoomBefore * rate_;
    const double to = static_cast<double>(frame) + zoomAfter * rate_;
    Zoom z{rotor, frame, degrees, {}};
    const auto& ring = ring_[rotor];
    for (std::uint64_t i = fineEnd_ - std::min<std::uint64_t>(fineEnd_, ring.size()); i < fineEnd_;
         ++i) {
        const auto at = static_cast<double>(i * fineStride_);
        if (at < from || at >= to) continue;
        Fine f{i, {}};
        f.turns.take(TurnCount::unkey(ring[i % ring.size()].first));
        f.turns.take(TurnCount::unkey(ring[i % ring.size()].second));
        z.fine.push_back(f);
    }
    zooms_.push_back(std::move(z));
    if (zooms_.size() > maxZooms) zooms_.erase(zooms_.begin());
}

void Plotter::finish(const Summary& summary, const PlotText& text) {
    // Those found at the end.
    rests(summary);
    // The picture is complete only as its format ends it: gnuplot exits with
    // 0 after a write that fell short, and it may stop anywhere.
    std::string head;
    std::string tail;
    const auto take = [&](const char* data, std::size_t size) {
        file_->write(data, size);
        head.append(data, std::min(size, pictureEdge - std::min(pictureEdge, head.size())));
        tail.append(data, size);
        if (tail.size() > pictureEdge) tail.erase(0, tail.size() - pictureEdge);
    };
    const GnuplotRun run = runGnuplot(gnuplot_, script(summary, text), take, file_->quoted());
    if (!run.succeeded || !complete(format_, head, tail)) {
        throw Failure{StatusOutputFailed,
                      "gnuplot (" + gnuplot_ + ") failed to draw " + file_->quoted() +
                          (run.messages.empty() ? std::string() : ": " + run.messages)};
    }
    file_->finish();
}

}  // namespace render
