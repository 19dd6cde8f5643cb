#include "picture.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "failure.h"
#include "gnuplot.h"

namespace render {
namespace {

constexpr std::size_t maxBuckets = 8192;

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

Plotter::Plotter(const std::string& path, std::string gnuplot, double rate)
    : file_(path, true),
      format_(plotFormat(path)),
      gnuplot_(std::move(gnuplot)),
      rate_(rate),
      fineStride_(std::max<std::uint64_t>(1, std::llround(rate / 4000.0))) {
    buckets_.reserve(maxBuckets);
}

void Plotter::add(const Row& row) {
    Turns previous[rotorCount];
    Turns turns[rotorCount];
    float previousHz[rotorCount];
    for (int r = 0; r < rotorCount; ++r) {
        previous[r] = count_[r].turns();
        previousHz[r] =
            buckets_.empty() ? static_cast<float>(row.hz[r]) : buckets_.back().rotor[r].hzLast;
        turns[r] = count_[r].next(row.angle[r]);
        if (frames_ == 0) previous[r] = turns[r];
    }
    std::uint64_t index = row.frame / stride_;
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
        index = row.frame / stride_;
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
    Bucket& b = buckets_.back();
    for (int r = 0; r < rotorCount; ++r) {
        Stretch& s = b.rotor[r];
        s.turns.take(turns[r]);
        const auto hz = static_cast<float>(row.hz[r]);
        s.hz.take(hz);
        s.hzLast = hz;
    }

    const std::uint64_t fine = row.frame / fineStride_;
    const auto keep = static_cast<std::uint64_t>((zoomBefore + zoomAfter + 1.0) * rate_ /
                                                 static_cast<double>(fineStride_));
    for (int r = 0; r < rotorCount; ++r) {
        std::deque<Fine>& ring = ring_[r];
        if (ring.empty() || ring.back().index != fine) {
            ring.push_back({fine, {}});
            ring.back().turns.take(previous[r]);
        }
        ring.back().turns.take(turns[r]);
        while (ring.front().index + keep < fine) ring.pop_front();
    }
    frames_ = row.frame + 1;
}

void Plotter::rest(int rotor, std::uint64_t frame, double degrees) {
    ++restCount_;
    const double from = static_cast<double>(frame) - zoomBefore * rate_;
    const double to = static_cast<double>(frame) + zoomAfter * rate_;
    Zoom z{rotor, frame, degrees, {}};
    for (const Fine& f : ring_[rotor]) {
        const auto at = static_cast<double>(f.index * fineStride_);
        if (at >= from && at < to) z.fine.push_back(f);
    }
    zooms_.push_back(std::move(z));
    if (zooms_.size() > maxZooms) zooms_.erase(zooms_.begin());
}

void Plotter::finish(const Summary& summary, const PlotText& text) {
    const GnuplotRun run = runGnuplot(gnuplot_, script(summary, text), file_.fd(), file_.quoted());
    char head[8] = {};
    const ssize_t got = ::pread(file_.fd(), head, sizeof head, 0);
    const bool drawn =
        format_ == PlotFormat::Svg
            ? got >= 5 && (std::memcmp(head, "<?xml", 5) == 0 || std::memcmp(head, "<svg", 4) == 0)
            : got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!run.succeeded || !drawn) {
        throw Failure{StatusOutputFailed,
                      "gnuplot (" + gnuplot_ + ") failed to draw " + file_.quoted() +
                          (run.messages.empty() ? std::string() : ": " + run.messages)};
    }
    file_.finish();
}

}  // namespace render
