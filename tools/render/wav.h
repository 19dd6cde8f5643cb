// The rendered angles as a WAV file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames.h"
#include "output_file.h"

namespace render {

// What a WAV sample holds: the angle as -1..1 (a sawtooth audio tools play
// and measure without clipping), as turns 0..1, or the plugin's raw output.
enum class WavValues { Bipolar, Turns, Raw };

// What the WAV's samples hold, in words for the summary and the file's comment.
const char* wavValuesText(WavValues v);

// Two channels of 32-bit float, horn left and drum right. The format chunk
// is the plain IEEE-float one with its (empty) extension size, plus the fact
// chunk non-PCM data needs: the form audio tools, sox among them, read
// without a warning.
class WavWriter {
public:
    WavWriter(const std::string& path, std::uint32_t rate, WavValues values,
              const std::string& comment);
    void write(const Rows& rows);
    void finish();
    OutputFile& file() { return file_; }
    // Throws Failure (StatusBadInput) when `frames` frames at `rate` do not
    // fit in a WAV file.
    static void checkSize(const std::string& path, std::uint64_t frames, double rate);
    // RIFF sizes are 32-bit.
    static constexpr double maxBytes = 4294967295.0 - 1024.0;

private:
    OutputFile file_;
    WavValues values_;
    std::uint64_t frames_ = 0;
    std::uint64_t factAt_ = 0, dataAt_ = 0;  // offsets of the sizes written last
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace render
