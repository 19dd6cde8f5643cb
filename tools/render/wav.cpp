/*
 * Writes the two rotors' angles as a stereo WAV of 32-bit floats, 8 bytes a frame. The constructor
 * refuses a length the format cannot hold, before a file is opened. After that the order is fixed:
 * open lays down a header whose sizes are still zero, write appends frames and counts them, and
 * finish goes back to fill in the sizes. The offsets noted by open and the running frame count are
 * what finish works from.
 */
#include "wav.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decimal.h"
#include "failure.h"
#include "options.h"

namespace render {
namespace {

// Least significant byte first whatever the machine's own order: 0x01020304 is appended as 04 03
// 02 01.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
// An INFO text: NUL-terminated, padded to an even length.
void infoText(std::string& out, const char* id, const std::string& text) {
    // The size counts the NUL and the padding: "ab" becomes 4 bytes, "abc" also 4. With every text
    // even, the chunks after it start on even offsets.
    std::string t = text;
    t += '\0';
    if (t.size() % 2 != 0) t += '\0';
    out += id;
    put32(out, static_cast<std::uint32_t>(t.size()));
    out += t;
}

// What a WAV file holds at most, "4 GB".
std::string holds() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f GB", WavWriter::riffBytes / 1e9);
    return buf;
}

}  // namespace

const char* wavValuesText(WavValues v) {
    // Static because the Raw case returns a pointer into it, which must outlive the call.
    static const std::string raw =
        "angles as the plugin's outputs, 0.." + shortest(vortalix::outputPerTurn) + " per turn";
    switch (v) {
        case WavValues::Bipolar:
            return "angles as -1..1 per turn (0 degrees -1, 180 degrees 0)";
        case WavValues::Turns:
            return "angles as 0..1 per turn";
        case WavValues::Raw:
            return raw.c_str();
    }
    return "";
}

const std::string& WavWriter::path(const Options& o) { return o.wavPath; }

void WavWriter::checkName(const std::string& path) {
    if (path == "-" && ::isatty(STDOUT_FILENO) == 1)
        throw Failure{StatusBadInput,
                      "--wav -: standard output is a terminal; redirect it to a file or a program"};
}

WavWriter::WavWriter(const Options& o, std::uint64_t frames)
    : path_(o.wavPath), rate_(static_cast<std::uint32_t>(o.rate)), values_(o.wavValues) {
    const auto count = static_cast<double>(frames);
    // Worked in double, so a huge frame count cannot wrap round when multiplied by 8.
    if (count * 8.0 > maxBytes) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      ": up to %.1f GB, beyond the %s a WAV file holds; at %g Hz it holds "
                      "%.0f s at most",
                      count * 8.0 / 1e9, holds().c_str(), o.rate,
                      std::floor(maxBytes / 8.0 / o.rate));
        throw Failure{StatusBadInput, "--wav " + path_ + buf};
    }
}

void WavWriter::open() {
    file_.emplace(path_, true);
    const std::uint32_t rate = rate_;
    const std::string comment =
        std::string("Vortalix horn (left) and drum (right) ") + wavValuesText(values_);
    std::string h = "RIFF";
    put32(h, 0);  // filled in by finish
    h += "WAVEfmt ";
    put32(h, 18);
    put16(h, 3);  // IEEE float
    put16(h, 2);
    put32(h, rate);
    // Bytes per second: 48000 Hz gives 384000.
    put32(h, rate * 8);
    put16(h, 8);
    put16(h, 32);
    put16(h, 0);  // no extension
    h += "fact";
    put32(h, 4);
    // Offsets are taken as the header grows, since the comment's length, and so the place of the
    // data size, varies with the kind of values.
    factAt_ = h.size();
    put32(h, 0);
    std::string info = "INFO";
    infoText(info, "ISFT", "vortalix-render " VORTALIX_VERSION);
    infoText(info, "ICMT", comment);
    h += "LIST";
    put32(h, static_cast<std::uint32_t>(info.size()));
    h += info;
    h += "data";
    dataAt_ = h.size();
    put32(h, 0);
    file_->write(h.data(), h.size());
}

namespace {

// Each frame's two values, little-endian, horn first.
template <class Value>
void interleave(char* out, const Rows& rows, Value value) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        for (const float* angle : rows.angle) {
            const float v = value(angle[i]);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) *out++ = static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
}

}  // namespace

void WavWriter::write(const Rows& rows, const Summary&) {
    const std::size_t bytes = rows.count * 8;
    // The old contents need no copying when the buffer grows, as each call refills it from the
    // start.
    if (bytes > capacity_) {
        buffer_ = std::make_unique<char[]>(bytes);
        capacity_ = bytes;
    }
    switch (values_) {
        case WavValues::Bipolar:
            interleave(buffer_.get(), rows,
                       [](float a) { return a / (vortalix::outputPerTurn / 2.0f) - 1.0f; });
            break;
        case WavValues::Turns:
            interleave(buffer_.get(), rows, [](float a) { return a / vortalix::outputPerTurn; });
            break;
        case WavValues::Raw:
            interleave(buffer_.get(), rows, [](float a) { return a; });
            break;
    }
    frames_ += rows.count;
    file_->write(buffer_.get(), bytes);
}

void WavWriter::finish(const Summary&, const PlotText&) {
    const std::uint64_t data = frames_ * 8;
    const std::uint64_t total = file_->bytes();
    // Checked before patching, because the cast to 32 bits below would silently cut a larger size.
    // The total includes the header, not just the frames.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw Failure{StatusOutputFailed, "cannot write " + file_->quoted() + ": beyond the " +
                                              holds() + " a WAV file holds"};
    auto patch = [&](std::uint64_t at, std::uint64_t v) {
        std::string b;
        put32(b, static_cast<std::uint32_t>(v));
        if (::pwrite(file_->fd(), b.data(), 4, static_cast<off_t>(at)) != 4)
            outputFailed("cannot write " + file_->quoted(), errno);
    };
    // The RIFF size leaves out its own 8 bytes, the tag and the size field. The fact chunk takes
    // frames, the data chunk bytes: 100 frames give 100 and 800.
    patch(4, total - 8);
    patch(factAt_, frames_);
    patch(dataAt_, data);
    file_->finish();
}

std::string WavWriter::summaryLines(std::uint64_t) const {
    return std::string("  wav: ") + wavValuesText(values_) + "\n";
}

}  // namespace render
