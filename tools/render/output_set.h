// The outputs a render was asked for, as one: their names checked before the
// plugin is loaded, opened before the first frame (so that a folder that
// cannot be written fails before the render), fed the same rows, and
// replaced together once every one is complete.
//
// Every output is a writer of one shape, W, with no base class:
//   static constexpr const char* option;                 "--csv"
//   static const std::string& path(const Options&);      the name given, or empty
//   static void checkName(const std::string& path);      throws for a name it cannot take
//   static constexpr bool readsSpeeds;                   reads every row's speeds
//   W(const Options&, std::uint64_t frames);             checks before anything is written
//   void open();
//   void write(const Rows&, const Summary&);             the next rows, the summary up to them
//   void finish(const Summary&, const PlotText&);        complete, the summary done
//   std::string summaryLines(std::uint64_t frames);      its lines in the summary, or none
//   OutputFile* file();                                  null until opened
// A new format is a writer of its own and an entry in Writers below.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "csv.h"
#include "frames.h"
#include "options.h"
#include "output_file.h"
#include "picture.h"
#include "wav.h"

namespace render {

class Summary;

class OutputSet {
public:
    // Throws Failure (StatusBadInput) for names no output of this render may
    // have: one file twice, a script, a file with other names, or one its
    // writer cannot take (--plot -, --wav - to a terminal).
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

    // Any output at all; one that reads every frame's speed.
    bool any() const { return any_; }
    bool speeds() const { return speeds_; }
    // The next frames for every output, with the summary as far as them.
    void write(const Rows& rows, const Summary& summary);
    // Every output complete; the picture drawn with `text`.
    void finish(const Summary& summary, const PlotText& text);
    // The outputs' own lines in the summary of a render of `frames` frames.
    std::string summaryLines(std::uint64_t frames) const;
    // Replaces the files; returns their names as the summary lists them.
    std::string commit();
    // What an interruption leaves: files as they were, and what went straight
    // to a device, FIFO or standard output so far.
    std::string interrupted();

private:
    // The writers, in the order of the summary's list of files.
    using Writers =
        std::tuple<std::optional<CsvWriter>, std::optional<WavWriter>, std::optional<Plotter>>;
    // `f(writer)` for each writer slot in turn, asked for or not.
    template <class F>
    void each(F f) {
        std::apply([&](auto&... w) { (f(w), ...); }, writers_);
    }
    template <class F>
    void each(F f) const {
        std::apply([&](const auto&... w) { (f(w), ...); }, writers_);
    }
    // The writer type of a slot.
    template <class Slot>
    using WriterOf = typename std::decay_t<Slot>::value_type;

    const Options& options_;
    std::vector<std::pair<std::string, std::string>> names_;  // (option, name)
    std::FILE* summary_ = stdout;
    Writers writers_;
    bool any_ = false;
    bool speeds_ = false;
};

}  // namespace render
