#include "csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "decimal.h"
#include "failure.h"

namespace render {

CsvWriter::CsvWriter(const std::string& path, double rate, std::uint32_t every)
    : file_(path, false), rate_(rate), every_(every) {
    buffer_ = "frame,time,horn,drum,hornHz,drumHz\n";
}

void CsvWriter::write(const Rows& rows) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        if ((rows.first + i) % every_ != 0) continue;
        const Row r = rows.row(i);
        append(buffer_, r.frame);
        buffer_ += ',';
        append(buffer_, static_cast<double>(r.frame) / rate_, std::chars_format::fixed, 7);
        // The outputs in the shortest fixed-point form that reads back as the
        // very float the plugin wrote.
        for (float a : r.angle) {
            buffer_ += ',';
            append(buffer_, a, std::chars_format::fixed);
        }
        for (double hz : r.hz) {
            buffer_ += ',';
            // No "-0.000000" from a speed a rounding error below zero.
            append(buffer_, std::fabs(hz) < 5e-7 ? 0.0 : hz, std::chars_format::fixed, 6);
        }
        buffer_ += '\n';
    }
    if (buffer_.size() > (1u << 20)) flush();
}

void CsvWriter::flush() {
    file_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void CsvWriter::checkSize(const std::string& path, std::uint64_t frames, std::uint32_t every,
                          bool large) {
    const auto count = static_cast<double>(frames);
    const double bytes = std::ceil(count / every) * rowBytes;
    // A pipe or a device takes what it is given.
    if (bytes > csvLimitBytes && !large && identify(path).regular) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      ": up to %.1f GB (%.0f rows); write fewer rows with --csv-every N "
                      "(--csv-every %.0f keeps it under 4 GB) or give --large-csv to write it "
                      "anyway",
                      bytes / 1e9, std::ceil(count / every),
                      std::ceil(count * rowBytes / csvLimitBytes));
        throw Failure{StatusBadInput, "--csv " + path + buf};
    }
}

void CsvWriter::finish() {
    flush();
    file_.finish();
}

}  // namespace render
