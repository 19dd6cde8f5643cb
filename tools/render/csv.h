// The rendered frames as CSV: frame, time, both outputs and both speeds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames.h"
#include "output_file.h"

namespace render {

class CsvWriter {
public:
    CsvWriter(const std::string& path, double rate, std::uint32_t every);
    void write(const Rows& rows);
    void finish();
    OutputFile& file() { return file_; }
    // Throws Failure (StatusBadInput) when a CSV of up to `frames` frames
    // would pass limitBytes, unless `large` (--large-csv) allows it.
    static void checkSize(const std::string& path, std::uint64_t frames, std::uint32_t every,
                          bool large);
    // A generous bound on the bytes of one row, for the size estimate.
    static constexpr double rowBytes = 64.0;
    // A CSV larger than this needs --large-csv: at every frame a day at 48 kHz
    // is about 240 GB, which nobody wants by accident.
    static constexpr double limitBytes = 4e9;

private:
    void flush();
    // Room for `bytes` more.
    void room(std::size_t bytes);
    OutputFile file_;
    double rate_;
    std::uint32_t every_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace render
