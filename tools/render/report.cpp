#include "report.h"

#include <optional>

#include "failure.h"
#include "identity.h"

namespace render {
namespace {

// "1 frame", "2 frames".
std::string counted(std::uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// How each rotor ends: at rest, or turning at its last speed.
std::string endLine(const Summary& summary, std::uint64_t frames) {
    std::string line;
    for (int r = 0; r < rotorCount; ++r) {
        char buf[96];
        if (const std::optional<double> rest = summary.restAngle(r)) {
            std::snprintf(buf, sizeof buf, "%s at rest at %.1f degrees", rotorNames[r], *rest);
        } else if (frames < 2) {
            std::snprintf(buf, sizeof buf, "%s at %.1f degrees", rotorNames[r],
                          summary.finalAngle(r));
        } else {
            std::snprintf(buf, sizeof buf, "%s turning at %.3f Hz", rotorNames[r],
                          summary.finalSpeed(r));
        }
        line += (line.empty() ? "" : ", ") + std::string(buf);
    }
    // A speed is an angle's change between frames.
    if (frames < 2) line += "; one frame shows no speed";
    return line;
}

}  // namespace

Report::Report(const Options& options, const Timeline& timeline, const PluginHost& host,
               std::uint64_t frames)
    : options(options), frames(frames) {
    const Options& o = options;
    if (!timeline.presetLabel.empty()) settings = "preset " + timeline.presetLabel;
    std::string changed;
    for (std::size_t i = 0; i < timeline.initial.size(); ++i) {
        if (timeline.initial[i] == timeline.defaults[i]) continue;
        changed +=
            (changed.empty() ? "" : " ") + host.controls()[i].symbol + "=" + timeline.given[i];
    }
    if (!changed.empty()) settings += (settings.empty() ? "" : "; ") + changed;

    char buf[256];
    std::snprintf(buf, sizeof buf, "%.3f s (%s at %g Hz, blocks of %u)",
                  static_cast<double>(frames) / o.rate, counted(frames, "frame").c_str(), o.rate,
                  o.block);
    head = buf;
}

PlotText Report::plotText() const {
    PlotText text;
    text.title = "Vortalix rotors: " + head;
    text.settings = settings.empty()
                        ? "every control at its default until the first event"
                        : "from the start: " + settings + " (every other control at its default)";
    return text;
}

void Report::print(std::FILE* to, const PluginHost& host, const Summary& summary,
                   const std::string& written, bool csv, bool wav) const {
    const Options& o = options;
    std::fprintf(to, "vortalix-render: %s\n", head.c_str());
    std::fprintf(to, "  plugin %s, version %s (LV2 minor.micro), from %s\n", host.uri().c_str(),
                 host.version().c_str(), host.bundlePath().c_str());
    if (!settings.empty()) std::fprintf(to, "  settings: %s\n", settings.c_str());
    std::fputs(summary.report().c_str(), to);
    std::fprintf(to, "  end %.3f s  %s\n", static_cast<double>(frames) / o.rate,
                 endLine(summary, frames).c_str());
    if (csv && o.csvEvery > 1)
        std::fprintf(to, "  csv: every %u frames, %s\n", o.csvEvery,
                     counted((frames + o.csvEvery - 1) / o.csvEvery, "row").c_str());
    if (wav) std::fprintf(to, "  wav: %s\n", wavValuesText(o.wavValues));
    if (!written.empty()) std::fprintf(to, "wrote %s\n", written.c_str());
    std::fflush(to);
}

int printVersion() {
    std::printf("vortalix-render %s\n", VORTALIX_VERSION);
    std::fflush(stdout);
    try {
        const PluginHost host(VORTALIX_URI);
        std::printf("plugin %s, version %s (LV2 minor.micro)\nbundle %s\n", host.uri().c_str(),
                    host.version().c_str(), host.bundlePath().c_str());
    } catch (const Failure& f) {
        // The tool's version stands without the plugin; what was found is the answer.
        if (f.status != StatusNoPlugin) throw;
        std::printf("%s\n", printable(f.message).c_str());
    }
    return StatusOk;
}

}  // namespace render
