// The rendered angles as a WAV file.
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

// What the WAV's samples hold, in words for the summary and the file's comment.
const char* wavValuesText(WavValues v);

// Two channels of 32-bit float, horn left and drum right. The format chunk
// is the plain IEEE-float one with its (empty) extension size, plus the fact
// chunk non-PCM data needs: the form audio tools, sox among them, read
// without a warning.
class WavWriter {
public:
    static constexpr const char* option = "--wav";
    static const std::string& path(const Options& o);
    // Throws Failure (StatusBadInput) for standard output on a terminal.
    static void checkName(const std::string& path);
    static constexpr bool readsSpeeds = false;

    // Throws Failure (StatusBadInput) when up to `frames` frames do not fit
    // in a WAV file.
    WavWriter(const Options& o, std::uint64_t frames);
    void open();
    void write(const Rows& rows, const Summary& summary);
    void finish(const Summary& summary, const PlotText& text);
    // What the samples hold, for the summary.
    std::string summaryLines(std::uint64_t frames) const;
    // Null until opened.
    OutputFile* file() { return file_ ? &*file_ : nullptr; }
    // RIFF sizes are 32-bit: a file holds this much, its samples up to
    // maxBytes of it.
    static constexpr double riffBytes = 4294967295.0;
    static constexpr double maxBytes = riffBytes - 1024.0;

private:
    std::string path_;
    std::uint32_t rate_;
    std::optional<OutputFile> file_;
    WavValues values_;
    std::uint64_t frames_ = 0;
    std::uint64_t factAt_ = 0, dataAt_ = 0;  // offsets of the sizes written last
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace render
