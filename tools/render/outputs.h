// The files a render writes. A regular file (or a new name) is written under a
// temporary name in its own folder and renamed over the target only once every
// output is complete, keeping the old file's permissions: a failed or
// interrupted render leaves the old contents as they were. A symbolic link is
// followed, and its target replaced the same way. Anything else (a device, a
// FIFO, a socket) and "-" (standard output) is written straight through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "options.h"

namespace render {

enum class PlotFormat { Png, Svg, Unknown };
// By the name's extension, in any case; "-" has none.
PlotFormat plotFormat(const std::string& path);

// What a name given for an output refers to: device and inode for an existing
// file (standard output for "-"), or the resolved folder and name for a new
// one, so that two spellings of one file compare equal.
struct OutputIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool regular = true;    // a regular file, or a new name that will be one
    bool discards = false;  // the null device, under any name
    nlink_t links = 1;
    bool operator==(const OutputIdentity& o) const {
        return exists == o.exists &&
               (exists ? device == o.device && inode == o.inode : path == o.path);
    }
};
OutputIdentity identify(const std::string& name);

using OutputNames = std::vector<std::pair<std::string, std::string>>;  // (option, name)

// Throws Failure (StatusBadInput) when two outputs name one file (the null
// device may take any number), or an output is a file with other names: it
// would be replaced under this name only, and writing into it instead would
// change what the other names hold, so it is refused.
void checkOutputs(const OutputNames& outputs);

// Throws Failure (StatusBadInput) when an output names one of `read`.
void checkReadFilesKept(const OutputNames& outputs, const std::vector<ReadFile>& read);

class OutputFile {
public:
    // `seekable`: the writer must be able to seek and read back (a WAV header
    // written last, a picture checked). A target written straight through is
    // then staged in an unnamed temporary file and copied at commit. Throws
    // Failure (StatusOutputFailed).
    OutputFile(std::string name, bool seekable);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // The name as messages show it: "standard output" for "-".
    std::string shown() const;
    void write(const char* data, std::size_t size);
    std::uint64_t bytes() const { return bytes_; }
    // Written straight through, not replaced at commit.
    bool direct() const { return kind_ != Replace && targetFd_ < 0; }
    // The writer is done: closes a temporary file, reporting a write error.
    void finish();
    // Renames into place, or copies what was staged to the target.
    void commit();

private:
    enum Kind { Replace, Direct, Stdout };
    void openDirect(const std::string& path, bool socket);
    void stage();

    std::string name_;
    Kind kind_ = Replace;
    std::string target_;  // the file a Replace renames over, links resolved
    std::string temp_;
    int fd_ = -1;        // where the writer writes
    int targetFd_ = -1;  // a Direct or Stdout target, when the writer writes a staged copy
    std::uint64_t bytes_ = 0;
    bool committed_ = false;
};

class CsvWriter {
public:
    CsvWriter(const std::string& path, double rate, std::uint32_t every);
    void write(const std::vector<Row>& rows);
    void finish();
    OutputFile& file() { return file_; }
    // A generous bound on the bytes of one row, for the size estimate.
    static constexpr double rowBytes = 64.0;

private:
    void flush();
    OutputFile file_;
    double rate_;
    std::uint32_t every_;
    std::string buffer_;
};

// Two channels of 32-bit float, horn left and drum right. The format chunk
// is the plain IEEE-float one with its (empty) extension size, plus the fact
// chunk non-PCM data needs: the form audio tools, sox among them, read
// without a warning.
class WavWriter {
public:
    WavWriter(const std::string& path, std::uint32_t rate, WavValues values,
              const std::string& comment);
    void write(const std::vector<Row>& rows);
    void finish();
    OutputFile& file() { return file_; }
    // RIFF sizes are 32-bit.
    static constexpr double maxBytes = 4294967295.0 - 1024.0;

private:
    OutputFile file_;
    WavValues values_;
    std::uint64_t frames_ = 0;
    std::uint64_t factAt_ = 0, dataAt_ = 0;  // offsets of the sizes written last
    std::string buffer_;
};

// Full path of gnuplot in PATH, or empty.
std::string findGnuplot();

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
    Plotter(const std::string& path, std::string gnuplot, double rate);
    void add(const Row& row);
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
    // The frames a bucket covers: the range of each rotor's unwrapped angle
    // (turns) and speed, and the speed at its first and last frame.
    struct Bucket {
        double lo[rotorCount], hi[rotorCount];
        float hzLo[rotorCount], hzHi[rotorCount], hzFirst[rotorCount], hzLast[rotorCount];
        bool used = false;
    };
    struct Fine {
        std::uint64_t index;  // frame / fineStride_
        double lo, hi;
    };
    struct Zoom {
        int rotor;
        std::uint64_t frame;
        double degrees;
        std::vector<Fine> fine;
    };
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
    double turns_[rotorCount] = {0.0, 0.0};
    float last_[rotorCount] = {0.0f, 0.0f};
    std::uint64_t frames_ = 0;
};

}  // namespace render
