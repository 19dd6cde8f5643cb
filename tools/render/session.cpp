#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "analysis.h"
#include "csv.h"
#include "decimal.h"
#include "failure.h"
#include "gnuplot.h"
#include "identity.h"
#include "output_file.h"
#include "params/control_rules.h"
#include "picture.h"
#include "plugin_host.h"
#include "wav.h"

namespace render {

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

// After the last rotor has reached its speed or come to rest, this much more,
// so the picture shows them steady (a rest is only known as one after half a
// second of stillness, which this includes); and the longest wait for them to settle after the last
// event. Even the slowest settings (drum braking 20 s from 10 Hz, or a one-pole ramp) settle well
// within it.
constexpr double tailSeconds = 1.5;
constexpr double settleLimitSeconds = 120.0;

void warn(const std::string& message) {
    std::fprintf(stderr, "vortalix-render: warning: %s\n", printable(message).c_str());
}

struct Change {
    std::uint64_t frame;
    std::size_t slot;
    float value;
};

struct Resolved {
    std::size_t slot;
    float value;
};

// The symbol checked against the plugin's ports; a value beyond the port's
// range is passed on as given, with a word on what the plugin will make of it.
Resolved resolve(const PluginHost& host, const Assignment& a) {
    const int slot = host.controlSlot(a.symbol);
    if (slot < 0)
        throw Failure{StatusBadInput, a.origin + ": unknown control '" + a.symbol +
                                          "'; the controls are: " + host.controlList()};
    const ControlPort& p = host.controls()[static_cast<std::size_t>(slot)];
    const float v = static_cast<float>(a.value);
    if (v < p.minimum || v > p.maximum) {
        const bool low = v < p.minimum;
        warn(a.origin + ": " + a.symbol + "=" + a.text + " is " +
             (low ? "below its minimum " : "above its maximum ") +
             shortest(low ? p.minimum : p.maximum) + "; the plugin will clamp it to " +
             shortest(low ? p.minimum : p.maximum));
    }
    return {static_cast<std::size_t>(slot), v};
}

// The speed each rotor heads for under a set of control values, by the
// plugin's own rules.
struct TargetRule {
    std::size_t speed, delay, curve, slow[rotorCount], fast[rotorCount];

    explicit TargetRule(const PluginHost& host) {
        auto need = [&](const char* symbol) {
            const int s = host.controlSlot(symbol);
            if (s < 0)
                throw Failure{StatusNoPlugin, std::string("the plugin has no control '") + symbol +
                                                  "', so it is not the Vortalix this tool renders"};
            return static_cast<std::size_t>(s);
        };
        speed = need("speed");
        delay = need("switchDelay");
        curve = need("rampCurve");
        slow[0] = need("hornSlow");
        fast[0] = need("hornFast");
        slow[1] = need("drumSlow");
        fast[1] = need("drumFast");
    }

    static float clamped(const PluginHost& host, const std::vector<float>& values,
                         std::size_t slot) {
        const ControlPort& p = host.controls()[slot];
        return vortalix::clampToRange(values[slot], p.minimum, p.maximum);
    }

    vortalix::SpeedMode mode(const PluginHost& host, const std::vector<float>& values) const {
        return vortalix::selectorMode(clamped(host, values, speed));
    }

    void targets(const PluginHost& host, const std::vector<float>& values,
                 double out[rotorCount]) const {
        const vortalix::SpeedMode m = mode(host, values);
        for (int r = 0; r < rotorCount; ++r) {
            out[r] = m == vortalix::SpeedMode::Fast   ? clamped(host, values, fast[r])
                     : m == vortalix::SpeedMode::Slow ? clamped(host, values, slow[r])
                                                      : 0.0;
        }
    }
};

// A bar on standard error, for renders long enough to wait for.
class Progress {
public:
    Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
    ~Progress() { clear(); }

    void update(std::uint64_t frame, std::optional<std::uint64_t> end, double rate) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const double seconds = static_cast<double>(frame) / rate;
        if (end) {
            const double share = static_cast<double>(frame) / static_cast<double>(*end);
            const int filled = static_cast<int>(share * 30.0);
            std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f of %.1f s", filled,
                         "##############################", 30 - filled, "",
                         static_cast<int>(share * 100.0), seconds,
                         static_cast<double>(*end) / rate);
        } else {
            std::fprintf(stderr, "\r%.1f s rendered, waiting for the rotors to settle   ", seconds);
        }
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_{};
};

// "1 frame", "2 frames".
std::string counted(std::uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

// Every file the plugin was loaded from, which no output may replace.
std::vector<ReadFile> bundleFiles(const PluginHost& host) {
    std::vector<ReadFile> files;
    for (const std::string& path : host.files()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            files.push_back({"a file of the plugin's bundle", st.st_dev, st.st_ino});
    }
    return files;
}

}  // namespace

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

int runSession(const Options& o) {
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!o.csvPath.empty()) outputs.emplace_back("--csv", o.csvPath);
    if (!o.wavPath.empty()) outputs.emplace_back("--wav", o.wavPath);
    if (!o.plotPath.empty()) outputs.emplace_back("--plot", o.plotPath);
    checkOutputs(outputs);
    checkReadFilesKept(outputs, o.scripts);
    if (o.plotPath == "-")
        throw Failure{StatusBadInput, "--plot needs a file name ending in .png or .svg"};
    if (o.wavPath == "-" && ::isatty(STDOUT_FILENO) == 1)
        throw Failure{StatusBadInput,
                      "--wav -: standard output is a terminal; redirect it to a file or a program"};
    // The summary goes where no output does.
    const OutputIdentity out = identify("-");
    bool summaryToStderr = false;
    for (const auto& [option, name] : outputs)
        if (name == "-" || (out.exists && identify(name) == out)) summaryToStderr = true;
    std::FILE* report = summaryToStderr ? stderr : stdout;

    PluginHost host(VORTALIX_URI);
    checkReadFilesKept(outputs, bundleFiles(host));
    const std::size_t n = host.controls().size();
    std::vector<float> defaults(n);
    for (std::size_t i = 0; i < n; ++i) defaults[i] = host.controls()[i].defaultValue;
    std::vector<float> values = defaults;
    std::string presetLabel;
    if (!o.preset.empty()) {
        std::vector<std::pair<std::string, float>> presetValues;
        presetLabel = host.preset(o.preset, presetValues);
        for (const auto& [symbol, v] : presetValues) {
            const int slot = host.controlSlot(symbol);
            if (slot < 0) {
                warn("preset '" + presetLabel + "' sets '" + symbol +
                     "', which the plugin has no control for");
                continue;
            }
            values[static_cast<std::size_t>(slot)] = v;
        }
    }

    std::vector<std::string> givenText(n);
    for (std::size_t i = 0; i < n; ++i) givenText[i] = shortest(values[i]);
    for (const Assignment& a : o.initial) {
        const Resolved r = resolve(host, a);
        values[r.slot] = r.value;
        givenText[r.slot] = a.text;
    }
    const std::vector<float> initialValues = values;
    const TargetRule rule(host);
    double initialTarget[rotorCount];
    rule.targets(host, values, initialTarget);

    const double rate = o.rate;
    const std::uint64_t longest = std::llround(maxSeconds * rate);
    std::optional<std::uint64_t> end;
    if (o.seconds) end = std::max<std::uint64_t>(1, std::llround(*o.seconds * rate));

    // Events to frames, in time order; the order given decides within a frame.
    std::vector<std::pair<std::uint64_t, const TimedAssignment*>> timed;
    for (const TimedAssignment& e : o.events)
        timed.emplace_back(static_cast<std::uint64_t>(std::llround(e.time * rate)), &e);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Change> changes;
    std::vector<Mark> marks;
    std::vector<float> later = values;
    for (const auto& [frame, e] : timed) {
        const Resolved r = resolve(host, e->assignment);
        // A time just short of the longest render may still round to its end.
        if (frame >= end.value_or(longest)) {
            warn(e->assignment.origin + ": at or after the end of the " +
                 secondsText(static_cast<double>(end.value_or(longest)) / rate) +
                 " render; not applied");
            continue;
        }
        changes.push_back({frame, r.slot, r.value});
        later[r.slot] = r.value;
        const std::string text = e->assignment.symbol + "=" + e->assignment.text;
        if (marks.empty() || marks.back().frame != frame) {
            marks.push_back({frame, text, {0.0, 0.0}});
        } else {
            marks.back().label += " " + text;
        }
        rule.targets(host, later, marks.back().target);
    }
    // The selector's switches as the plugin makes them: a change of mode arms
    // the switch delay in force before it (the selector is applied before the
    // delay within one block), and takes effect that many frames later.
    {
        std::vector<float> v = values;
        vortalix::SpeedMode inForce = rule.mode(host, v), target = inForce;
        std::uint64_t effective = 0;
        std::size_t c = 0;
        for (Mark& m : marks) {
            // A switch takes effect during its frame's step, after that
            // frame's controls: a change on that very frame still cancels it.
            if (target != inForce && m.frame > effective) inForce = target;
            const float delay = TargetRule::clamped(host, v, rule.delay);
            for (; c < changes.size() && changes[c].frame == m.frame; ++c)
                v[changes[c].slot] = changes[c].value;
            m.curved = TargetRule::clamped(host, v, rule.curve) > 0.0f;
            const vortalix::SpeedMode mode = rule.mode(host, v);
            if (mode != target) {
                if (mode == inForce) {
                    m.cancels = true;
                } else {
                    effective = m.frame + static_cast<std::uint64_t>(vortalix::delaySamples(
                                              static_cast<double>(delay), rate));
                }
                target = mode;
            }
            // A goal set here waits for a switch still pending, one armed
            // here or earlier.
            m.switchAt = target != inForce ? effective : m.frame;
        }
    }
    const std::uint64_t lastMarkFrame = marks.empty() ? 0 : marks.back().frame;
    // Up to and including the last event's own frame, even with no settle time.
    if (o.settle) {
        end = lastMarkFrame + std::max<std::uint64_t>(1, std::llround(*o.settle * rate));
        if (*end > longest) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "--settle %g: %g s after the last event, at %.3f s, is past the end of "
                          "the longest render, %g s",
                          *o.settle, *o.settle, static_cast<double>(lastMarkFrame) / rate,
                          maxSeconds);
            throw Failure{StatusBadInput, buf};
        }
    }
    const std::uint64_t tail = std::llround(tailSeconds * rate);
    // The default length stops waiting for the rotors here, and is at most
    // `longestDefault`.
    const std::uint64_t giveUp =
        std::min<std::uint64_t>(lastMarkFrame + std::llround(settleLimitSeconds * rate), longest);
    const std::uint64_t longestDefault = std::min(giveUp + tail, longest);

    if (!o.csvPath.empty()) {
        // The longest the render can be: its fixed length, or the wait for the
        // rotors to settle at its limit.
        const double frames = static_cast<double>(end.value_or(longestDefault));
        const double bytes = std::ceil(frames / o.csvEvery) * CsvWriter::rowBytes;
        // A pipe or a device takes what it is given.
        if (bytes > csvLimitBytes && !o.largeCsv && identify(o.csvPath).regular) {
            char buf[256];
            std::snprintf(
                buf, sizeof buf,
                ": up to %.1f GB (%.0f rows); write fewer rows with --csv-every N "
                "(--csv-every %.0f keeps it under 4 GB) or give --large-csv to write it anyway",
                bytes / 1e9, std::ceil(frames / o.csvEvery),
                std::ceil(frames * CsvWriter::rowBytes / csvLimitBytes));
            throw Failure{StatusBadInput, "--csv " + o.csvPath + buf};
        }
    }

    if (!o.wavPath.empty()) {
        const double frames = static_cast<double>(end.value_or(longestDefault));
        if (frames * 8.0 > WavWriter::maxBytes) {
            char buf[256];
            std::snprintf(buf, sizeof buf,
                          ": up to %.1f GB, beyond the 4 GB a WAV file holds; at %g Hz it holds "
                          "%.0f s at most",
                          frames * 8.0 / 1e9, rate, std::floor(WavWriter::maxBytes / 8.0 / rate));
            throw Failure{StatusBadInput, "--wav " + o.wavPath + buf};
        }
    }

    const std::string gnuplot = o.plotPath.empty() ? std::string() : findGnuplot();

    host.start(rate, values.data());

    const std::string wavText =
        std::string("Vortalix horn (left) and drum (right) ") + wavValuesText(o.wavValues);
    // Every output opened now, so a folder that cannot be written fails before the render.
    std::unique_ptr<CsvWriter> csv;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<Plotter> plot;
    if (!o.csvPath.empty()) csv = std::make_unique<CsvWriter>(o.csvPath, rate, o.csvEvery);
    if (!o.wavPath.empty())
        wav = std::make_unique<WavWriter>(o.wavPath, static_cast<std::uint32_t>(rate), o.wavValues,
                                          wavText);
    if (!o.plotPath.empty()) plot = std::make_unique<Plotter>(o.plotPath, gnuplot, rate);

    SpeedMeter meter(rate);
    Summary summary(rate, meter.halfWindow(), initialTarget, marks);
    std::vector<Row> rows;
    std::size_t restsSeen = 0;
    bool gaveUp = false;
    auto feed = [&] {
        // Rows past the end are rendered only so the speed windows of the last
        // ones are whole. The end found by settling is known from the row on
        // which the summary settles, whatever the block size.
        std::size_t kept = 0;
        for (; kept < rows.size(); ++kept) {
            const Row& r = rows[kept];
            if (!end && r.frame >= giveUp) {
                end = giveUp;
                gaveUp = true;
            }
            if (end && r.frame >= *end) break;
            summary.add(r);
            if (!end && summary.settled())
                end = std::min(std::max(lastMarkFrame + 1, summary.lastOutcomeFrame() + tail),
                               longest);
            if (!plot) continue;
            plot->add(r);
            for (; restsSeen < summary.rests().size(); ++restsSeen) {
                const auto [rotor, index] = summary.rests()[restsSeen];
                const Summary::Outcome& rest = summary.outcomes(rotor)[index];
                plot->rest(rotor, rest.frame, rest.value);
            }
        }
        rows.resize(kept);
        if (csv) csv->write(rows);
        if (wav) wav->write(rows);
        rows.clear();
    };

    // Files are left as they were; what went straight to a device, FIFO or
    // standard output so far stays there.
    auto interrupted = [&] {
        std::string through;
        for (OutputFile* f : {csv ? &csv->file() : nullptr, wav ? &wav->file() : nullptr}) {
            if (f != nullptr && f->direct() && f->bytes() > 0)
                through += (through.empty() ? "" : ", ") + f->shown();
        }
        return through.empty()
                   ? std::string("interrupted; no output written")
                   : "interrupted; no file replaced, but part of the output went to " + through;
    };

    Progress progress;
    std::vector<float> horn(o.block), drum(o.block);
    // A fixed length ends on its frame; an end found by settling is rendered
    // past, to the end of the speed window of its last row.
    const bool fixedEnd = end.has_value();
    std::size_t nextChange = 0;
    std::uint64_t frame = 0;
    while (!end || frame < *end + (fixedEnd ? 0 : meter.halfWindow())) {
        if (interruptSignal != 0) {
            progress.clear();
            throw Failure{StatusSignalBase + interruptSignal, interrupted()};
        }
        std::uint64_t blockEnd = frame + o.block;
        if (fixedEnd) blockEnd = std::min(blockEnd, *end);
        // The block is split where a change falls, as a host applies
        // automation: the change is in force from its own frame on.
        for (std::uint64_t at = frame; at < blockEnd;) {
            while (nextChange < changes.size() && changes[nextChange].frame == at) {
                values[changes[nextChange].slot] = changes[nextChange].value;
                ++nextChange;
            }
            std::uint64_t stop = blockEnd;
            if (nextChange < changes.size() && changes[nextChange].frame < stop)
                stop = changes[nextChange].frame;
            host.run(horn.data() + (at - frame), drum.data() + (at - frame),
                     static_cast<std::uint32_t>(stop - at));
            at = stop;
        }
        meter.push(horn.data(), drum.data(), static_cast<std::uint32_t>(blockEnd - frame), rows);
        feed();
        frame = blockEnd;
        progress.update(frame, end, rate);
    }
    progress.clear();
    if (gaveUp && giveUp == longest)
        warn("the rotors had not settled by the end of the longest render, " +
             secondsText(maxSeconds) + "; stopping there");
    else if (gaveUp)
        warn("the rotors had not settled " + secondsText(settleLimitSeconds) +
             " after the last event; stopping there (--seconds sets a fixed length)");
    meter.finish(rows);
    feed();
    summary.finish();
    if (plot) {
        for (; restsSeen < summary.rests().size(); ++restsSeen) {
            const auto [rotor, index] = summary.rests()[restsSeen];
            const Summary::Outcome& rest = summary.outcomes(rotor)[index];
            plot->rest(rotor, rest.frame, rest.value);
        }
    }
    const std::uint64_t frames = *end;

    std::string endLine;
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
        endLine += (endLine.empty() ? "" : ", ") + std::string(buf);
    }
    // A speed is an angle's change between frames.
    if (frames < 2) endLine += "; one frame shows no speed";

    // The settings that differ from the plugin's defaults, as given.
    std::string settings;
    if (!presetLabel.empty()) settings = "preset " + presetLabel;
    std::string changed;
    for (std::size_t i = 0; i < n; ++i) {
        if (initialValues[i] == defaults[i]) continue;
        changed += (changed.empty() ? "" : " ") + host.controls()[i].symbol + "=" + givenText[i];
    }
    if (!changed.empty()) settings += (settings.empty() ? "" : "; ") + changed;

    char head[256];
    std::snprintf(head, sizeof head, "%.3f s (%s at %g Hz, blocks of %u)",
                  static_cast<double>(frames) / rate, counted(frames, "frame").c_str(), rate,
                  o.block);

    if (csv) csv->finish();
    if (wav) wav->finish();
    if (plot) {
        PlotText text;
        text.title = "Vortalix rotors: " + std::string(head);
        text.settings = settings.empty() ? "every control at its default until the first event"
                                         : "from the start: " + settings +
                                               " (every other control at its default)";
        plot->finish(summary, text);
    }
    if (interruptSignal != 0) throw Failure{StatusSignalBase + interruptSignal, interrupted()};

    std::string written;
    for (OutputFile* f : {csv ? &csv->file() : nullptr, wav ? &wav->file() : nullptr,
                          plot ? &plot->file() : nullptr}) {
        if (f == nullptr) continue;
        f->commit();
        written += (written.empty() ? "" : ", ") + f->shown();
    }

    std::fprintf(report, "vortalix-render: %s\n", head);
    std::fprintf(report, "  plugin %s, version %s (LV2 minor.micro), from %s\n", host.uri().c_str(),
                 host.version().c_str(), host.bundlePath().c_str());
    if (!settings.empty()) std::fprintf(report, "  settings: %s\n", settings.c_str());
    std::fputs(summary.report().c_str(), report);
    std::fprintf(report, "  end %.3f s  %s\n", static_cast<double>(frames) / rate, endLine.c_str());
    if (csv && o.csvEvery > 1)
        std::fprintf(report, "  csv: every %u frames, %s\n", o.csvEvery,
                     counted((frames + o.csvEvery - 1) / o.csvEvery, "row").c_str());
    if (wav) std::fprintf(report, "  wav: %s\n", wavValuesText(o.wavValues));
    if (!written.empty()) std::fprintf(report, "wrote %s\n", written.c_str());
    std::fflush(report);
    return StatusOk;
}

}  // namespace render
