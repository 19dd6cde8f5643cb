// The outputs a render was asked for, as one: their names checked before the
// plugin is loaded, opened before the first frame (so that a folder that
// cannot be written fails before the render), fed the same rows, and
// replaced together once every one is complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis.h"
#include "csv.h"
#include "options.h"
#include "picture.h"
#include "wav.h"

namespace render {

class OutputSet {
public:
    // Throws Failure (StatusBadInput) for names no output of this render may
    // have: one file twice, a script, a file with other names, --plot -, or
    // --wav - to a terminal.
    explicit OutputSet(const Options& options);
    // Throws Failure (StatusBadInput) when an output names one of `read`.
    void keep(const std::vector<ReadFile>& read) const;
    // Throws Failure before anything is written: StatusBadInput for a CSV
    // or WAV too large at up to `frames` frames, StatusOutputFailed when the
    // picture has no gnuplot to draw it.
    void checkBefore(std::uint64_t frames);
    // Throws Failure (StatusOutputFailed).
    void open();

    // Where the summary goes: where no output does.
    std::FILE* summaryStream() const { return summary_; }
    bool csv() const { return csv_ != nullptr; }
    bool wav() const { return wav_ != nullptr; }

    // Any output at all; one that reads every frame's speed (the picture
    // asks for the range of a run of frames alone).
    bool any() const { return csv_ || wav_ || plot_; }
    bool speeds() const { return csv_ != nullptr; }
    // The next frames for every output, and for the picture the rests
    // `summary` has found since the last call.
    void write(const Rows& rows, const Summary& summary);
    void plotRests(const Summary& summary);
    // Every output complete; the picture drawn with `text`.
    void finish(const Summary& summary, const PlotText& text);
    // Replaces the files; returns their names as the summary lists them.
    std::string commit();
    // What an interruption leaves: files as they were, and what went straight
    // to a device, FIFO or standard output so far.
    std::string interrupted() const;

private:
    const Options& options_;
    std::vector<std::pair<std::string, std::string>> names_;  // (option, name)
    std::FILE* summary_ = stdout;
    std::string gnuplot_;
    std::unique_ptr<CsvWriter> csv_;
    std::unique_ptr<WavWriter> wav_;
    std::unique_ptr<Plotter> plot_;
    std::size_t restsSeen_ = 0;
};

}  // namespace render
