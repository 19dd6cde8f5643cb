#include "report.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "decimal.h"
#include "failure.h"
#include "identity.h"
#include "rotor/constants.h"

namespace render {
namespace {

using Outcome = Summary::Outcome;

// What ends a curved ramp: "the curve's snap from within 0.001 Hz".
std::string snapText() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "the curve's snap from within %g Hz", vortalix::snapGap);
    return buf;
}

// What a time counted from mark `from` includes: the wait for a pending
// switch, and a curve's snap at the end. Empty, or " (...)".
std::string notes(const Summary& s, const Outcome& o, std::size_t from) {
    const std::vector<Mark>& marks = s.marks();
    const double rate = s.rate();
    std::string notes;
    const Mark& m = marks[o.mark];
    if (m.switchAt > marks[from].frame) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f s of it switch delay",
                      static_cast<double>(m.switchAt - marks[from].frame) / rate);
        notes = buf;
    }
    if (o.kind == Outcome::Reached) {
        // The curve in force where the ramp ended: that of the last mark up
        // to its frame, found by halving, as the marks come in time order.
        const auto later = marks.begin() + static_cast<std::ptrdiff_t>(o.mark) + 1;
        const auto past = std::partition_point(later, marks.end(),
                                               [&](const Mark& k) { return k.frame <= o.frame; });
        const bool curved = past == later ? m.curved : std::prev(past)->curved;
        if (curved) notes += (notes.empty() ? "" : "; ") + snapText();
    }
    return notes.empty() ? notes : " (" + notes + ")";
}

// One outcome as a summary line, its time counted from mark `from`.
std::string line(const Summary& s, int rotor, const Outcome& o, std::size_t from) {
    const std::vector<Mark>& marks = s.marks();
    const double rate = s.rate();
    char buf[320];
    const Mark& m = marks[o.mark];
    const double after =
        (static_cast<double>(o.frame) - static_cast<double>(marks[from].frame)) / rate;
    const char* name = rotorNames[rotor];
    switch (o.kind) {
        case Outcome::Reached:
            if (s.returnedInTime(o)) {
                std::snprintf(buf, sizeof buf,
                              "    %s  stays at %.4g Hz: the selector returned before the switch "
                              "delay ended\n",
                              name, o.target);
            } else {
                std::snprintf(buf, sizeof buf, "    %s  reaches %.4g Hz after %.3f s%s\n", name,
                              o.target, after, notes(s, o, from).c_str());
            }
            break;
        case Outcome::Rested:
            std::snprintf(buf, sizeof buf, "    %s  at rest after %.3f s%s, at %.1f degrees\n",
                          name, after, notes(s, o, from).c_str(), o.value);
            break;
        case Outcome::Interrupted: {
            // Whatever came before the switch took effect (the selector
            // back, on to another position, or a new speed), the rotor had
            // not yet begun to follow this event.
            if (m.switchAt > m.frame && marks[o.by].frame <= m.switchAt) {
                std::snprintf(buf, sizeof buf,
                              "    %s  overtaken by the next event, %.3f s later, before the "
                              "switch delay ended\n",
                              name, after);
            } else if (o.target > 0.0) {
                std::snprintf(
                    buf, sizeof buf,
                    "    %s  still short of %.4g Hz at the next event, %.3f s later (%.3f Hz)\n",
                    name, o.target, after, o.value);
            } else {
                std::snprintf(buf, sizeof buf,
                              "    %s  still turning at the next event, %.3f s later (%.3f Hz)\n",
                              name, after, o.value);
            }
            break;
        }
        case Outcome::Unfinished:
            if (o.target > 0.0) {
                std::snprintf(buf, sizeof buf,
                              "    %s  still short of %.4g Hz at the end, %.3f s later (%.3f Hz)\n",
                              name, o.target, after, o.value);
            } else {
                std::snprintf(buf, sizeof buf,
                              "    %s  still turning at the end, %.3f s later (%.3f Hz)\n", name,
                              after, o.value);
            }
            break;
    }
    return buf;
}

// Mark `m`'s outcome lines for `rotor` of the goal that mark `goal` set.
std::string outcomeLines(const Summary& s, int rotor, std::size_t m, std::size_t goal) {
    const std::vector<Mark>& marks = s.marks();
    const double rate = s.rate();
    std::string out;
    // A goal is closed before the next one opens, so the outcomes come in the
    // order of their marks.
    const std::vector<Outcome>& all = s.outcomes(rotor);
    auto o = std::lower_bound(all.begin(), all.end(), goal,
                              [](const Outcome& a, std::size_t g) { return a.mark < g; });
    for (; o != all.end() && o->mark == goal; ++o) {
        std::string text = line(s, rotor, *o, m);
        if (goal != m) {
            // The outcome of an earlier event, still on its way.
            char buf[320];
            std::snprintf(buf, sizeof buf,
                          "    %s  still on its way from the event at %.3f s:", rotorNames[rotor],
                          static_cast<double>(marks[goal].frame) / rate);
            text = buf + text.substr(4 + std::string(rotorNames[rotor]).size() + 1);
        }
        out += text;
    }
    return out;
}

// Mark `m`'s lines for `rotor`: the outcome of the goal it set or left open,
// or what the rotor did.
std::string effect(const Summary& s, int rotor, std::size_t m) {
    const std::vector<Mark>& marks = s.marks();
    const Summary::Note& note = s.note(m, rotor);
    const std::size_t goal = note.opened ? m : note.heading.value_or(marks.size());
    if (goal < marks.size()) return outcomeLines(s, rotor, m, goal);
    char buf[320];
    if (note.still)
        std::snprintf(buf, sizeof buf, "    %s  no change: at rest at %.1f degrees\n",
                      rotorNames[rotor], note.degrees);
    else
        std::snprintf(buf, sizeof buf, "    %s  no change: turning at %.3f Hz\n", rotorNames[rotor],
                      note.hz);
    return buf;
}

// Each event with what followed it, rotor by rotor.
std::string eventLines(const Summary& s) {
    const std::vector<Mark>& marks = s.marks();
    const double rate = s.rate();
    std::string out;
    char buf[320];
    for (std::size_t m = 0; m < marks.size(); ++m) {
        std::snprintf(buf, sizeof buf, "  %.3f s  %s\n", static_cast<double>(marks[m].frame) / rate,
                      marks[m].label.c_str());
        out += buf;
        if (m >= s.marksInForce()) {
            out += "    (after the end of the render)\n";
            continue;
        }
        for (int r = 0; r < rotorCount; ++r) out += effect(s, r, m);
    }
    return out;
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

Report::Report(const Options& o, const Timeline& timeline, const PluginHost& host,
               const Summary& summary, std::uint64_t frames) {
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

    body = "  plugin " + host.uri() + ", version " + host.version() + " (LV2 minor.micro), from " +
           host.bundlePath() + "\n";
    if (!settings.empty()) body += "  settings: " + settings + "\n";
    body += eventLines(summary);
    std::snprintf(buf, sizeof buf, "  end %.3f s  ", static_cast<double>(frames) / o.rate);
    body += buf + endLine(summary, frames) + "\n";
}

PlotText Report::plotText() const {
    PlotText text;
    text.title = "Vortalix rotors: " + head;
    text.settings = settings.empty()
                        ? "every control at its default until the first event"
                        : "from the start: " + settings + " (every other control at its default)";
    return text;
}

void Report::print(std::FILE* to, const std::string& outputs, const std::string& written) const {
    std::fprintf(to, "vortalix-render: %s\n", head.c_str());
    std::fputs(body.c_str(), to);
    std::fputs(outputs.c_str(), to);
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
