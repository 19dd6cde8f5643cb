#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "analysis.h"
#include "decimal.h"
#include "failure.h"
#include "identity.h"
#include "output_set.h"
#include "plugin_host.h"
#include "report.h"
#include "timeline.h"

namespace render {

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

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

// The block loop: the plugin run over the timeline, block by block, each row
// measured, summed up and handed to the outputs as it comes.
struct BlockLoop {
    // Connects the plugin's controls to `values` and starts it.
    BlockLoop(const Options& o, const Timeline& t, PluginHost& h, OutputSet& out)
        : options(o),
          timeline(t),
          host(h),
          outputs(out),
          values(t.initial),
          meter(o.rate),
          summary(o.rate, meter.halfWindow(), t.initialTarget, t.marks),
          end(t.length.fixed),
          fixedEnd(end.has_value()),
          horn(o.block),
          drum(o.block) {
        host.start(o.rate, values.data());
    }
    // Returns the frames rendered.
    std::uint64_t run();

    // Runs the plugin from `frame` up to `blockEnd` into horn and drum.
    void renderBlock(std::uint64_t frame, std::uint64_t blockEnd);
    // Hands the frames measured so far to the summary and the outputs.
    void feed();
    void warnIfGaveUp() const;

    const Options& options;
    const Timeline& timeline;
    PluginHost& host;
    OutputSet& outputs;
    // The plugin reads its controls from here; the loop applies the changes to it.
    std::vector<float> values;
    SpeedMeter meter;
    Summary summary;
    // Known from the start for a fixed length, else once the summary settles
    // or the render gives up.
    std::optional<std::uint64_t> end;
    // A fixed length ends on its frame; an end found by settling is rendered
    // past, to the end of the speed window of its last row.
    bool fixedEnd;
    bool gaveUp = false;
    std::size_t nextChange = 0;
    std::vector<float> horn;
    std::vector<float> drum;
    std::uint64_t fed = 0;  // frames handed on so far
};

std::uint64_t BlockLoop::run() {
    Progress progress;
    std::uint64_t frame = 0;
    while (!end || frame < *end + (fixedEnd ? 0 : meter.halfWindow())) {
        if (interruptSignal != 0) {
            progress.clear();
            throw Failure{StatusSignalBase + interruptSignal, outputs.interrupted()};
        }
        std::uint64_t blockEnd = frame + options.block;
        if (fixedEnd) blockEnd = std::min(blockEnd, *end);
        renderBlock(frame, blockEnd);
        meter.push(horn.data(), drum.data(), static_cast<std::uint32_t>(blockEnd - frame));
        feed();
        frame = blockEnd;
        progress.update(frame, end, options.rate);
    }
    progress.clear();
    warnIfGaveUp();
    meter.finish();
    feed();
    summary.finish();
    return *end;
}

// The block is split where a change falls, as a host applies automation: the
// change is in force from its own frame on.
void BlockLoop::renderBlock(std::uint64_t frame, std::uint64_t blockEnd) {
    const std::vector<Change>& changes = timeline.changes;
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
}

// Frames past the end are rendered only so the speed windows of the last
// ones are whole. The end found by settling is known from the frame on which
// the summary settles, whatever the block size: the summary stops there.
void BlockLoop::feed() {
    const Length& length = timeline.length;
    const std::uint64_t measured = meter.measured();
    while (fed < measured) {
        if (!end && summary.settled()) end = length.settledEnd(summary.lastOutcomeFrame());
        if (!end && fed >= length.giveUp) {
            end = length.giveUp;
            gaveUp = true;
        }
        const std::uint64_t to = std::min(measured, end.value_or(length.giveUp));
        if (fed >= to) break;
        const std::uint64_t next = summary.advance(meter, to);
        if (outputs.any()) outputs.write(meter.rows(fed, next, outputs.speeds()), summary);
        fed = next;
    }
}

void BlockLoop::warnIfGaveUp() const {
    const Length& length = timeline.length;
    if (gaveUp && length.giveUp == length.longest)
        warn("the rotors had not settled by the end of the longest render, " +
             secondsText(maxSeconds) + "; stopping there");
    else if (gaveUp)
        warn("the rotors had not settled " + secondsText(settleLimitSeconds) +
             " after the last event; stopping there (--seconds sets a fixed length)");
}

}  // namespace

int runSession(const Options& o) {
    OutputSet outputs(o);
    // The scripts' errors are checked with the plugin's controls; without a
    // plugin they are told on their own, the user's to fix whatever is found.
    std::optional<PluginHost> loaded;
    try {
        loaded.emplace(VORTALIX_URI);
    } catch (const Failure&) {
        if (!o.scriptErrors.empty()) refuse(o.scriptErrors);
        throw;
    }
    PluginHost& host = *loaded;
    outputs.keep(bundleFiles(host));
    const Timeline timeline(o, host);
    outputs.checkBefore(timeline.length.bound());
    BlockLoop loop(o, timeline, host, outputs);
    outputs.open();
    const std::uint64_t frames = loop.run();

    const Summary& summary = loop.summary;
    const Report report(o, timeline, host, summary, frames);
    outputs.finish(summary, report.plotText());
    if (interruptSignal != 0)
        throw Failure{StatusSignalBase + interruptSignal, outputs.interrupted()};
    const std::string written = outputs.commit();
    report.print(outputs.summaryStream(), outputs.summaryLines(frames), written);
    return StatusOk;
}

}  // namespace render
