#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "analysis.h"
#include "failure.h"
#include "identity.h"
#include "outputs.h"
#include "plugin_host.h"

namespace render {

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

// After the rotors have settled, this much more, so the picture shows them
// steady; and the longest wait for them to settle after the last event. Even
// the slowest settings (drum braking 20 s from 10 Hz, or a one-pole ramp)
// settle well within it.
constexpr double tailSeconds = 1.0;
constexpr double settleLimitSeconds = 120.0;

std::string shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void warn(const std::string& message) { std::fprintf(stderr, "vortalix-render: warning: %s\n", message.c_str()); }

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
        throw Failure{StatusBadInput, a.origin + ": unknown control '" + a.symbol + "'; the controls are: " +
                                          host.controlList()};
    const ControlPort& p = host.controls()[static_cast<std::size_t>(slot)];
    const float v = static_cast<float>(a.value);
    if (v < p.minimum || v > p.maximum) {
        const bool low = v < p.minimum;
        warn(a.origin + ": " + a.symbol + "=" + shortest(v) + " is " + (low ? "below its minimum " : "above its maximum ") +
             shortest(low ? p.minimum : p.maximum) + "; the plugin will clamp it to " +
             shortest(low ? p.minimum : p.maximum));
    }
    return {static_cast<std::size_t>(slot), v};
}

// The speed each rotor heads for under a set of control values, by the
// plugin's own rules: the selector above 1.5 is fast, above 0.5 slow, else stop;
// every value clamped to its port's range first.
struct TargetRule {
    std::size_t speed, slow[rotorCount], fast[rotorCount];

    explicit TargetRule(const PluginHost& host) {
        auto need = [&](const char* symbol) {
            const int s = host.controlSlot(symbol);
            if (s < 0)
                throw Failure{StatusNoPlugin, std::string("the plugin has no control '") + symbol +
                                                  "', so it is not the Vortalix this tool renders"};
            return static_cast<std::size_t>(s);
        };
        speed = need("speed");
        slow[0] = need("hornSlow");
        fast[0] = need("hornFast");
        slow[1] = need("drumSlow");
        fast[1] = need("drumFast");
    }

    static float clamped(const PluginHost& host, const std::vector<float>& values, std::size_t slot) {
        const ControlPort& p = host.controls()[slot];
        const float v = values[slot];
        return v < p.minimum ? p.minimum : (v > p.maximum ? p.maximum : v);
    }

    void targets(const PluginHost& host, const std::vector<float>& values, double out[rotorCount]) const {
        const float selector = clamped(host, values, speed);
        for (int r = 0; r < rotorCount; ++r) {
            out[r] = selector > 1.5f   ? clamped(host, values, fast[r])
                     : selector > 0.5f ? clamped(host, values, slow[r])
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
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double seconds = static_cast<double>(frame) / rate;
        if (end) {
            const double share = static_cast<double>(frame) / static_cast<double>(*end);
            const int filled = static_cast<int>(share * 30.0);
            std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f of %.1f s", filled, "##############################",
                         30 - filled, "", static_cast<int>(share * 100.0), seconds,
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

std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

}  // namespace

int runSession(const Options& o) {
    PluginHost host(VORTALIX_URI);
    const std::size_t n = host.controls().size();
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = host.controls()[i].defaultValue;
    for (const Assignment& a : o.initial) {
        const Resolved r = resolve(host, a);
        values[r.slot] = r.value;
    }
    const TargetRule rule(host);
    double initialTarget[rotorCount];
    rule.targets(host, values, initialTarget);

    const double rate = o.rate;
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
        if (end && frame >= *end) {
            warn(e->assignment.origin + ": at or after the end of the " + secondsText(*o.seconds) +
                 " render; not applied");
            continue;
        }
        changes.push_back({frame, r.slot, r.value});
        later[r.slot] = r.value;
        const std::string text = e->assignment.symbol + "=" + shortest(r.value);
        if (marks.empty() || marks.back().frame != frame) {
            marks.push_back({frame, text, {0.0, 0.0}});
        } else {
            marks.back().label += " " + text;
        }
        rule.targets(host, later, marks.back().target);
    }
    const std::uint64_t lastMarkFrame = marks.empty() ? 0 : marks.back().frame;
    // Up to and including the last event's own frame, even with no settle time.
    if (o.settle) end = lastMarkFrame + std::max<std::uint64_t>(1, std::llround(*o.settle * rate));

    std::string gnuplot;
    if (!o.plotPath.empty()) {
        gnuplot = findGnuplot();
        if (gnuplot.empty())
            throw Failure{StatusOutputFailed,
                          "--plot needs gnuplot, which is not in PATH (Debian package gnuplot-nox; "
                          "bash scripts/deps.sh tools installs it)"};
    }

    host.start(rate, values.data());

    // Temporary files now, so a folder that cannot be written fails before the render.
    std::unique_ptr<CsvWriter> csv;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<Plotter> plot;
    if (!o.csvPath.empty()) csv = std::make_unique<CsvWriter>(o.csvPath, rate);
    if (!o.wavPath.empty()) wav = std::make_unique<WavWriter>(o.wavPath, rate);
    if (!o.plotPath.empty()) plot = std::make_unique<Plotter>(o.plotPath, gnuplot, rate);

    SpeedMeter meter(rate);
    Summary summary(rate, meter.halfWindow(), initialTarget, marks);
    std::vector<Row> rows;
    auto feed = [&] {
        for (const Row& r : rows) summary.add(r);
        if (csv) csv->write(rows);
        if (wav) wav->write(rows);
        if (plot) plot->write(rows);
        rows.clear();
    };

    Progress progress;
    std::vector<float> horn(o.block), drum(o.block);
    const std::uint64_t tail = std::llround(tailSeconds * rate);
    const std::uint64_t settleLimit = std::llround(settleLimitSeconds * rate);
    std::size_t nextChange = 0;
    std::uint64_t frame = 0;
    while (!end || frame < *end) {
        if (interruptSignal != 0) {
            progress.clear();
            throw Failure{StatusInterrupted, "interrupted; no output written"};
        }
        std::uint64_t blockEnd = frame + o.block;
        if (end) blockEnd = std::min(blockEnd, *end);
        // The block is split where a change falls, as a host applies
        // automation: the change is in force from its own frame on.
        for (std::uint64_t at = frame; at < blockEnd;) {
            while (nextChange < changes.size() && changes[nextChange].frame == at) {
                values[changes[nextChange].slot] = changes[nextChange].value;
                ++nextChange;
            }
            std::uint64_t stop = blockEnd;
            if (nextChange < changes.size() && changes[nextChange].frame < stop) stop = changes[nextChange].frame;
            host.run(horn.data() + (at - frame), drum.data() + (at - frame), static_cast<std::uint32_t>(stop - at));
            at = stop;
        }
        meter.push(horn.data(), drum.data(), static_cast<std::uint32_t>(blockEnd - frame), rows);
        feed();
        frame = blockEnd;
        if (!end) {
            if (frame > lastMarkFrame && summary.settled()) {
                end = frame + tail;
            } else if (frame >= lastMarkFrame + settleLimit) {
                warn("the rotors had not settled " + secondsText(settleLimitSeconds) +
                     " after the last event; stopping there (--seconds sets a fixed length)");
                end = frame;
            }
        }
        progress.update(frame, end, rate);
    }
    progress.clear();
    meter.finish(rows);
    feed();
    summary.finish();

    std::vector<std::string> notes;
    std::string endLine;
    for (int r = 0; r < rotorCount; ++r) {
        char buf[96];
        if (const std::optional<double> rest = summary.restAngle(r)) {
            std::snprintf(buf, sizeof buf, "%s at rest at %.1f degrees", rotorNames[r], *rest);
            notes.emplace_back(buf);
        } else {
            std::snprintf(buf, sizeof buf, "%s turning at %.3f Hz", rotorNames[r], summary.finalSpeed(r));
        }
        endLine += (endLine.empty() ? "" : ", ") + std::string(buf);
    }

    if (csv) csv->finish();
    if (wav) wav->finish();
    char title[128];
    std::snprintf(title, sizeof title, "Vortalix rotors, %.0f Hz, blocks of %u", rate, o.block);
    if (plot) plot->finish(summary.marks(), title, notes);
    if (interruptSignal != 0) throw Failure{StatusInterrupted, "interrupted; no output written"};

    std::string written;
    for (AtomicFile* f : {csv ? &csv->file() : nullptr, wav ? &wav->file() : nullptr,
                          plot ? &plot->file() : nullptr}) {
        if (f == nullptr) continue;
        f->commit();
        written += (written.empty() ? "" : ", ") + f->target();
    }

    std::printf("vortalix-render: %.3f s (%llu frames at %g Hz, blocks of %u)\n",
                static_cast<double>(frame) / rate, static_cast<unsigned long long>(frame), rate, o.block);
    std::fputs(summary.report().c_str(), stdout);
    std::printf("  end %.3f s  %s\n", static_cast<double>(frame) / rate, endLine.c_str());
    if (!written.empty()) std::printf("wrote %s\n", written.c_str());
    return StatusOk;
}

}  // namespace render
