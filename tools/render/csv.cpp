#include "csv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "decimal.h"
#include "failure.h"
#include "options.h"

namespace render {

namespace {

// Bytes held before they are written, and the room a row may take.
constexpr std::size_t bufferBytes = std::size_t{1} << 20;
constexpr std::size_t rowRoom = 24 + 5 * maxFixedChars;

}  // namespace

const std::string& CsvWriter::path(const Options& o) { return o.csvPath; }

CsvWriter::CsvWriter(const Options& o, std::uint64_t frames)
    : path_(o.csvPath), rate_(o.rate), every_(o.csvEvery) {
    const auto count = static_cast<double>(frames);
    const double bytes = std::ceil(count / every_) * rowBytes;
    // A pipe or a device takes what it is given.
    if (bytes > limitBytes && !o.largeCsv && identify(path_).regular) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      ": up to %.1f GB (%.0f rows); write fewer rows with --csv-every N "
                      "(--csv-every %.0f keeps it under %g GB) or give --large-csv to write it "
                      "anyway",
                      bytes / 1e9, std::ceil(count / every_),
                      std::ceil(count * rowBytes / limitBytes), limitBytes / 1e9);
        throw Failure{StatusBadInput, "--csv " + path_ + buf};
    }
    const char head[] = "frame,time,horn,drum,hornHz,drumHz\n";
    room(sizeof head);
    used_ = sizeof head - 1;
    std::memcpy(buffer_.get(), head, used_);
}

// The buffer grows as rows come, up to what one write takes: a thinned CSV
// holds a few rows at a time.
void CsvWriter::room(std::size_t bytes) {
    if (used_ + bytes <= capacity_) return;
    const std::size_t capacity =
        std::min(bufferBytes + rowRoom, std::max(2 * capacity_, used_ + bytes + rowRoom));
    auto grown = std::make_unique<char[]>(capacity);
    // The first growth has no buffer to copy from (memcpy from null is undefined).
    if (used_ > 0) std::memcpy(grown.get(), buffer_.get(), used_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

void CsvWriter::write(const Rows& rows, const Summary&) {
    // The first row of these on a multiple of `every`.
    const std::uint64_t skip = (every_ - rows.first % every_) % every_;
    for (std::size_t i = skip; i < rows.count; i += every_) {
        const std::uint64_t frame = rows.first + i;
        room(rowRoom);
        char* p = buffer_.get() + used_;
        p = fixed_detail::placed(p, frame, 0);
        *p++ = ',';
        p = fixedPlaces<7>(p, static_cast<double>(frame) / rate_);
        // The outputs in the shortest fixed-point form that reads back as the
        // very float the plugin wrote.
        for (const float* angle : rows.angle) {
            *p++ = ',';
            p = fixedShortest(p, angle[i]);
        }
        for (const double* hz : rows.hz) {
            *p++ = ',';
            // No "-0.000000" from a speed a rounding error below zero.
            p = fixedPlaces<6>(p, std::fabs(hz[i]) < 5e-7 ? 0.0 : hz[i]);
        }
        *p++ = '\n';
        used_ = static_cast<std::size_t>(p - buffer_.get());
        if (used_ > bufferBytes) flush();
    }
}

void CsvWriter::flush() {
    file_->write(buffer_.get(), used_);
    used_ = 0;
}

void CsvWriter::open() { file_.emplace(path_, false); }

void CsvWriter::finish(const Summary&, const PlotText&) {
    flush();
    file_->finish();
}

std::string CsvWriter::summaryLines(std::uint64_t frames) const {
    if (every_ <= 1) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "  csv: every %u frames, ", every_);
    return buf + counted((frames + every_ - 1) / every_, "row") + "\n";
}

}  // namespace render
