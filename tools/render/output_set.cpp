/*
 * Takes every requested output through the same stages by applying one generic lambda to the
 * writer slots. The constructor works on names alone; checkBefore then fills a slot for each name
 * given, and open, write, finish and commit pass over the slots that are still empty. So
 * checkBefore has to run first, or the later calls do nothing, and commit belongs after finish,
 * when the contents are complete.
 */
#include "output_set.h"

#include "failure.h"
#include "output_file.h"

namespace render {

OutputSet::OutputSet(const Options& o) : options_(o) {
    each([&](auto& w) {
        using W = WriterOf<decltype(w)>;
        if (!W::path(o).empty()) names_.emplace_back(W::option, W::path(o));
    });
    checkOutputs(names_);
    checkReadFilesKept(names_, o.scripts);
    each([&](auto& w) {
        using W = WriterOf<decltype(w)>;
        if (!W::path(o).empty()) W::checkName(W::path(o));
    });
    // Rows and summary must not mix on one stream, so the summary moves to stderr when a name is
    // "-" or leads to the same file as standard output, such as /dev/stdout.
    const OutputIdentity out = identify("-");
    for (const auto& [option, name] : names_)
        if (name == "-" || (out.exists && identify(name) == out)) summary_ = stderr;
}

void OutputSet::keep(const std::vector<ReadFile>& read) const { checkReadFilesKept(names_, read); }

void OutputSet::checkBefore(std::uint64_t frames) {
    each([&](auto& w) {
        using W = WriterOf<decltype(w)>;
        if (W::path(options_).empty()) return;
        w.emplace(options_, frames);
        any_ = true;
        speeds_ = speeds_ || W::readsSpeeds;
    });
}

void OutputSet::open() {
    each([](auto& w) {
        if (w) w->open();
    });
}

void OutputSet::write(const Rows& rows, const Summary& summary) {
    each([&](auto& w) {
        if (w) w->write(rows, summary);
    });
}

void OutputSet::finish(const Summary& summary, const PlotText& text) {
    each([&](auto& w) {
        if (w) w->finish(summary, text);
    });
}

std::string OutputSet::summaryLines(std::uint64_t frames) const {
    std::string lines;
    each([&](const auto& w) {
        if (w) lines += w->summaryLines(frames);
    });
    return lines;
}

std::string OutputSet::commit() {
    std::string written;
    each([&](auto& w) {
        OutputFile* f = w ? w->file() : nullptr;
        if (f == nullptr) return;
        f->commit();
        written += (written.empty() ? "" : ", ") + f->shown();
    });
    return written;
}

std::string OutputSet::interrupted() {
    std::string through;
    // A writer that reads its file back (WAV, picture) stages what goes to a
    // device, and writes none of it before commit.
    each([&](auto& w) {
        const OutputFile* f = w ? w->file() : nullptr;
        // Counts bytes that have already reached their target; a replacement or a staged copy has
        // not touched it yet.
        if (f != nullptr && f->direct() && f->bytes() > 0)
            through += (through.empty() ? "" : ", ") + f->shown();
    });
    return through.empty()
               ? std::string("interrupted; no output written")
               : "interrupted; no file replaced, but part of the output went to " + through;
}

}  // namespace render
