// The files a render writes. Each goes to a temporary name beside its target
// and is renamed into place only once every output is complete, so a failed or
// interrupted render leaves nothing under a requested name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sndfile.h>

#include "analysis.h"

namespace render {

class AtomicFile {
public:
    // Creates the temporary file; throws Failure (StatusOutputFailed).
    explicit AtomicFile(std::string target);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // Flushes and closes; throws on a write error. Call before commit.
    void close();
    void commit();  // renames into place

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

class CsvWriter {
public:
    explicit CsvWriter(const std::string& path, double rate);
    void write(const std::vector<Row>& rows);
    void finish();
    AtomicFile& file() { return file_; }

private:
    void flush();
    AtomicFile file_;
    double rate_;
    std::string buffer_;
};

class WavWriter {
public:
    WavWriter(const std::string& path, double rate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    void write(const std::vector<Row>& rows);
    void finish();
    AtomicFile& file() { return file_; }

private:
    AtomicFile file_;
    SNDFILE* sf_ = nullptr;
    std::vector<float> interleaved_;
};

// Full path of gnuplot in PATH, or empty.
std::string findGnuplot();

// Keeps a thinned copy of the rows (the picture needs a few thousand points,
// not every frame) and draws them with gnuplot at the end.
class Plotter {
public:
    Plotter(const std::string& path, std::string gnuplot, double rate);
    void write(const std::vector<Row>& rows);
    // Runs gnuplot; throws Failure (StatusOutputFailed) with its message.
    void finish(const std::vector<Mark>& marks, const std::string& title,
                const std::vector<std::string>& notes);
    AtomicFile& file() { return file_; }

private:
    struct Point {
        double time;
        float angle[rotorCount];
        float hz[rotorCount];
    };
    std::string script(const std::vector<Mark>& marks, const std::string& title,
                       const std::vector<std::string>& notes) const;

    AtomicFile file_;
    std::string gnuplot_;
    double rate_;
    std::uint64_t stride_;
    std::vector<Point> points_;
};

}  // namespace render
