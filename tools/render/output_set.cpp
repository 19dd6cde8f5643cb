#include "output_set.h"

#include <unistd.h>

#include "failure.h"
#include "gnuplot.h"
#include "output_file.h"

namespace render {

OutputSet::OutputSet(const Options& o) : options_(o) {
    if (!o.csvPath.empty()) names_.emplace_back("--csv", o.csvPath);
    if (!o.wavPath.empty()) names_.emplace_back("--wav", o.wavPath);
    if (!o.plotPath.empty()) names_.emplace_back("--plot", o.plotPath);
    checkOutputs(names_);
    checkReadFilesKept(names_, o.scripts);
    if (o.plotPath == "-")
        throw Failure{StatusBadInput, "--plot needs a file name ending in .png or .svg"};
    if (o.wavPath == "-" && ::isatty(STDOUT_FILENO) == 1)
        throw Failure{StatusBadInput,
                      "--wav -: standard output is a terminal; redirect it to a file or a program"};
    const OutputIdentity out = identify("-");
    for (const auto& [option, name] : names_)
        if (name == "-" || (out.exists && identify(name) == out)) summary_ = stderr;
}

void OutputSet::keep(const std::vector<ReadFile>& read) const { checkReadFilesKept(names_, read); }

void OutputSet::checkBefore(std::uint64_t frames) {
    const Options& o = options_;
    if (!o.csvPath.empty()) CsvWriter::checkSize(o.csvPath, frames, o.csvEvery, o.largeCsv);
    if (!o.wavPath.empty()) WavWriter::checkSize(o.wavPath, frames, o.rate);
    if (!o.plotPath.empty()) gnuplot_ = findGnuplot();
}

void OutputSet::open() {
    const Options& o = options_;
    if (!o.csvPath.empty()) csv_ = std::make_unique<CsvWriter>(o.csvPath, o.rate, o.csvEvery);
    if (!o.wavPath.empty())
        wav_ = std::make_unique<WavWriter>(
            o.wavPath, static_cast<std::uint32_t>(o.rate), o.wavValues,
            std::string("Vortalix horn (left) and drum (right) ") + wavValuesText(o.wavValues));
    if (!o.plotPath.empty()) plot_ = std::make_unique<Plotter>(o.plotPath, gnuplot_, o.rate);
}

void OutputSet::write(const Rows& rows, const Summary& summary) {
    if (csv_) csv_->write(rows);
    if (wav_) wav_->write(rows);
    if (plot_) {
        plot_->add(rows);
        plotRests(summary);
    }
}

void OutputSet::plotRests(const Summary& summary) {
    if (!plot_) return;
    for (; restsSeen_ < summary.rests().size(); ++restsSeen_) {
        const auto [rotor, index] = summary.rests()[restsSeen_];
        const Summary::Outcome& rest = summary.outcomes(rotor)[index];
        plot_->rest(rotor, rest.frame, rest.value);
    }
}

void OutputSet::finish(const Summary& summary, const PlotText& text) {
    if (csv_) csv_->finish();
    if (wav_) wav_->finish();
    if (plot_) plot_->finish(summary, text);
}

std::string OutputSet::commit() {
    std::string written;
    for (OutputFile* f : {csv_ ? &csv_->file() : nullptr, wav_ ? &wav_->file() : nullptr,
                          plot_ ? &plot_->file() : nullptr}) {
        if (f == nullptr) continue;
        f->commit();
        written += (written.empty() ? "" : ", ") + f->shown();
    }
    return written;
}

std::string OutputSet::interrupted() const {
    std::string through;
    for (OutputFile* f : {csv_ ? &csv_->file() : nullptr, wav_ ? &wav_->file() : nullptr}) {
        if (f != nullptr && f->direct() && f->bytes() > 0)
            through += (through.empty() ? "" : ", ") + f->shown();
    }
    return through.empty()
               ? std::string("interrupted; no output written")
               : "interrupted; no file replaced, but part of the output went to " + through;
}

}  // namespace render
