// The rendered frames as CSV: frame, time, both outputs and both speeds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frames.h"
#include "output_file.h"

namespace render {

struct Options;
struct PlotText;
class Summary;

// An output writer (output_set.h tells their shape).
class CsvWriter {
public:
    static constexpr const char* option = "--csv";
    static const std::string& path(const Options& o);
    static void checkName(const std::string&) {}
    // Every row's speeds.
    static constexpr bool readsSpeeds = true;

    // Throws Failure (StatusBadInput) when a CSV of up to `frames` frames
    // would pass limitBytes, unless --large-csv allows it.
    CsvWriter(const Options& o, std::uint64_t frames);
    void open();
    void write(const Rows& rows, const Summary& summary);
    void finish(const Summary& summary, const PlotText& text);
    // A thinned CSV's rows, for the summary.
    std::string summaryLines(std::uint64_t frames) const;
    // Null until opened.
    OutputFile* file() { return file_ ? &*file_ : nullptr; }
    // A generous bound on the bytes of one row, for the size estimate.
    static constexpr double rowBytes = 64.0;
    // A CSV larger than this needs --large-csv: at every frame a day at 48 kHz
    // is about 240 GB, which nobody wants by accident.
    static constexpr double limitBytes = 4e9;

private:
    void flush();
    // Room for `bytes` more.
    void room(std::size_t bytes);
    std::string path_;
    std::optional<OutputFile> file_;
    double rate_;
    std::uint32_t every_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace render
