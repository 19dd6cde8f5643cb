#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bounds.h"

namespace render {

SpeedMeter::SpeedMeter(double rate, double windowSeconds)
    : rate_(rate),
      half_(std::max<std::uint64_t>(1, std::llround(windowSeconds * rate / 2.0))),
      seconds_(static_cast<double>(2 * half_) / rate) {}

void SpeedMeter::push(const float* horn, const float* drum, std::uint32_t frames) {
    // Let go of the frames no one reads any more (those before the windows
    // of the frames not yet measured), once they are three times as many as
    // the frames kept: each frame is moved a third of a time.
    const std::uint64_t from = measured() > half_ ? measured() - half_ : 0;
    const std::uint64_t drop = from > first_ ? from - first_ : 0;
    if (drop > 0 && drop >= 3 * (pushed_ - from)) {
        for (Track& t : tracks_) {
            t.angle.erase(t.angle.begin(), t.angle.begin() + static_cast<std::ptrdiff_t>(drop));
            t.turns.erase(t.turns.begin(), t.turns.begin() + static_cast<std::ptrdiff_t>(drop));
            t.wraps.erase(t.wraps.begin(), std::lower_bound(t.wraps.begin(), t.wraps.end(), from));
        }
        first_ = from;
    }
    const float* in[rotorCount] = {horn, drum};
    for (int r = 0; r < rotorCount; ++r) {
        Track& t = tracks_[r];
        t.angle.insert(t.angle.end(), in[r], in[r] + frames);
        t.turns.resize(t.turns.size() + frames);
        t.unwrap.run(in[r], t.turns.data() + (pushed_ - first_), frames,
                     [&t, at = pushed_](std::size_t i) { t.wraps.push_back(at + i); });
    }
    pushed_ += frames;
}

double SpeedMeter::speed(int rotor, std::uint64_t frame) const {
    const Track& t = tracks_[rotor];
    const std::uint64_t lo = frame > half_ ? frame - half_ : 0;
    const std::uint64_t hi = std::min(frame + half_, pushed_ - 1);
    if (hi <= lo) return 0.0;
    const double seconds = static_cast<double>(hi - lo) / rate_;
    return (t.turns[hi - first_] - t.turns[lo - first_]) / seconds;
}

const double* SpeedMeter::speeds(int rotor, std::uint64_t from, std::uint64_t to) {
    Track& t = tracks_[rotor];
    if (t.hz.size() < to - from) t.hz.resize(to - from);
    // Frames below this one have their whole window in.
    const std::uint64_t whole = pushed_ > half_ ? pushed_ - half_ : 0;
    const double* turns = t.turns.data();
    for (std::uint64_t f = from; f < to;) {
        if (f < half_ || f >= whole) {
            // A window cut short by the start or the end.
            t.hz[f - from] = speed(rotor, f);
            ++f;
            continue;
        }
        const std::uint64_t stop = std::min(to, whole);
        double* hz = t.hz.data() + (f - from);
        const std::size_t i = f - first_;
        const std::size_t n = stop - f;
        for (std::size_t k = 0; k < n; ++k)
            hz[k] = (turns[i + k + half_] - turns[i + k - half_]) / seconds_;
        f = stop;
    }
    return t.hz.data();
}

SpeedRange SpeedMeter::speedRange(int rotor, std::uint64_t from, std::uint64_t to) const {
    const Track& t = tracks_[rotor];
    const double last = speed(rotor, to - 1);
    SpeedRange range{last, last, last};
    const auto take = [&](double lo, double hi) {
        range.lo = std::min(range.lo, lo);
        range.hi = std::max(range.hi, hi);
    };
    // Windows cut short by the start or the end, one at a time.
    const auto cut = [&](std::uint64_t a, std::uint64_t b) {
        for (std::uint64_t f = a; f < b; ++f) {
            const double hz = speed(rotor, f);
            take(hz, hz);
        }
    };
    const std::uint64_t wholeFrom = std::max(from, half_);
    const std::uint64_t wholeTo = std::min(to, pushed_ > half_ ? pushed_ - half_ : 0);
    if (wholeFrom >= wholeTo) {
        cut(from, to - 1);
        return range;
    }
    // Whole windows: dividing by the window's length keeps the order of the
    // differences, so the bounds of their speeds are those of the
    // differences, divided.
    const double* ahead = t.turns.data() + (wholeFrom + half_ - first_);
    const double* behind = t.turns.data() + (wholeFrom - half_ - first_);
    double lo = 0.0;
    double hi = 0.0;
    boundsOf(
        static_cast<std::size_t>(wholeTo - wholeFrom),
        [ahead, behind](std::size_t k) { return ahead[k] - behind[k]; }, lo, hi);
    take(lo / seconds_, hi / seconds_);
    cut(from, wholeFrom);
    cut(wholeTo, to - 1);
    return range;
}

Rows SpeedMeter::rows(std::uint64_t from, std::uint64_t to, bool withSpeeds) {
    Rows rows;
    rows.first = from;
    rows.count = static_cast<std::size_t>(to - from);
    rows.meter = this;
    for (int r = 0; r < rotorCount; ++r) {
        rows.angle[r] = angles(r, from);
        // Mostly no wrap is kept from these frames on: a few in a second.
        const std::vector<std::uint64_t>& wraps = tracks_[r].wraps;
        if (!wraps.empty() && wraps.back() >= from) {
            const auto lo = std::lower_bound(wraps.begin(), wraps.end(), from);
            rows.wraps[r] = {wraps.data() + (lo - wraps.begin()),
                             static_cast<std::size_t>(std::lower_bound(lo, wraps.end(), to) - lo)};
        }
        if (withSpeeds) rows.hz[r] = speeds(r, from, to);
    }
    return rows;
}

double Rows::speed(int rotor, std::size_t i) const { return meter->speed(rotor, first + i); }

SpeedRange Rows::speedRange(int rotor, std::size_t i, std::size_t n) const {
    return meter->speedRange(rotor, first + i, first + i + n);
}

Summary::Summary(double rate, std::uint64_t halfWindow, const double initialTarget[rotorCount],
                 std::vector<Mark> marks)
    : rate_(rate),
      half_(halfWindow),
      restFrames_(std::llround(restHold * rate)),
      marks_(std::move(marks)),
      notes_(marks_.size()) {
    for (Track& t : tracks_) t.recent.resize(recentRows());
    for (int r = 0; r < rotorCount; ++r) tracks_[r].target = initialTarget[r];
}

void Summary::close(int rotor, Outcome::Kind kind, std::uint64_t frame, double value,
                    std::size_t by) {
    Track& t = tracks_[rotor];
    t.outcomes.push_back({t.goal->mark, t.goal->target, kind, frame, value, by});
    t.goal.reset();
    if (kind == Outcome::Reached || kind == Outcome::Rested)
        lastOutcome_ = std::max(lastOutcome_, frame);
    if (kind == Outcome::Rested) rests_.emplace_back(rotor, t.outcomes.size() - 1);
}

std::uint64_t Summary::advance(SpeedMeter& meter, std::uint64_t to) {
    const std::uint64_t from = taken_;
    if (from >= to) return from;
    // A mark's changes are in force from its own frame on: its frame is
    // taken alone, and the frames before it up to there.
    std::uint64_t end = to;
    if (nextMark_ < marks_.size() && marks_[nextMark_].frame <= from) {
        while (nextMark_ < marks_.size() && marks_[nextMark_].frame <= from) {
            for (int r = 0; r < rotorCount; ++r) enterMark(r);
            ++nextMark_;
        }
        end = from + 1;
    } else if (nextMark_ < marks_.size()) {
        end = std::min(end, marks_[nextMark_].frame);
    }
    // Up to the first outcome of either rotor, and both rotors' outcomes on it.
    std::uint64_t outcome[rotorCount];
    for (int r = 0; r < rotorCount; ++r) {
        outcome[r] = firstOutcome(r, meter, from, end);
        if (outcome[r] < end) end = outcome[r] + 1;
    }
    for (int r = 0; r < rotorCount; ++r) {
        pass(r, meter, from, end);
        if (outcome[r] + 1 != end) continue;
        Track& t = tracks_[r];
        if (t.goal->target > 0.0) {
            close(r, Outcome::Reached, reachFrame(r, outcome[r]), t.lastHz);
        } else {
            const std::uint64_t since = marks_[t.goal->mark].frame;
            close(r, Outcome::Rested, std::max(t.lastChange, since),
                  t.lastAngle * degreesPerOutput);
        }
    }
    taken_ = end;
    lastFrame_ = end - 1;
    return end;
}

void Summary::enterMark(int rotor) {
    const Mark& m = marks_[nextMark_];
    Track& t = tracks_[rotor];
    Note& note = notes_[nextMark_][rotor];
    if (m.target[rotor] == t.target) {
        // This event leaves the rotor's goal alone.
        if (t.goal) {
            note.heading = t.goal->mark;
        } else {
            note.hz = t.any ? t.lastHz : t.target;
            note.still = t.any && m.frame - t.lastChange >= restFrames_ / 10;
            note.degrees = t.lastAngle * degreesPerOutput;
        }
        return;
    }
    if (t.goal) close(rotor, Outcome::Interrupted, m.frame, t.lastHz, nextMark_);
    note.opened = true;
    t.target = m.target[rotor];
    t.goal = Goal{nextMark_, t.target};
}

std::uint64_t Summary::firstOutcome(int rotor, SpeedMeter& meter, std::uint64_t from,
                                    std::uint64_t to) {
    Track& t = tracks_[rotor];
    if (!t.goal) return to;
    const auto n = static_cast<std::size_t>(to - from);
    if (t.goal->target > 0.0) {
        const double* hz = meter.speeds(rotor, from, to);
        std::size_t i = 0;
        while (i < n && std::fabs(hz[i] - t.goal->target) > reachTolerance) ++i;
        // Up to the frame that reads the target, the speeds reachFrame reads.
        keepRecent(t, from, hz, std::min(i + 1, n));
        return from + i;
    }
    // At rest once the output has stayed the same for restFrames_.
    const float* angle = meter.angles(rotor, from);
    std::uint64_t change = t.lastChange;
    float last = t.lastAngle;
    bool any = t.any;
    for (std::size_t i = 0; i < n; ++i) {
        if (!any || angle[i] != last) change = from + i;
        any = true;
        last = angle[i];
        if (from + i - change >= restFrames_) return from + i;
    }
    return to;
}

void Summary::keepRecent(Track& t, std::uint64_t from, const double* hz, std::size_t n) {
    // Frames taken again after the other rotor's outcome are the same.
    if (from < t.recentFrom || from > t.recentTo) t.recentFrom = from;
    const std::size_t size = t.recent.size();
    std::size_t at = from % size;
    for (std::size_t i = 0; i < n; ++i) {
        t.recent[at] = hz[i];
        if (++at == size) at = 0;
    }
    t.recentTo = from + n;
    t.recentFrom = std::max(t.recentFrom, t.recentTo > size ? t.recentTo - size : 0);
}

void Summary::pass(int rotor, const SpeedMeter& meter, std::uint64_t from, std::uint64_t to) {
    Track& t = tracks_[rotor];
    const float* angle = meter.angles(rotor, from);
    // The last frame whose output differs from the one before it, looked
    // for from the end: the frame before the last when the rotor turns.
    auto i = static_cast<std::size_t>(to - from);
    while (i > 1 && angle[i - 1] == angle[i - 2]) --i;
    if (i > 1) {
        t.lastChange = from + i - 1;
    } else if (!t.any || angle[0] != t.lastAngle) {
        t.lastChange = from;
    }
    t.any = true;
    t.lastAngle = angle[to - from - 1];
    t.lastHz = meter.speed(rotor, to - 1);
}

// The first window to read the target still holds the last of the ramp:
// within the tolerance is not yet at the target, and a slow straight ramp (the
// drum's 0.95 Hz/s) is that close for its last millisecond. The shortfall of
// two earlier windows, as a line, tells where in this one the ramp ended: a
// straight ramp where the line reaches 0, a curve where the area under it
// equals what this window still lacks (its snap leaves a step of 0.001 Hz or
// more, far above the meter's error).
std::uint64_t Summary::reachFrame(int rotor, std::uint64_t frame) const {
    const Track& t = tracks_[rotor];
    const double target = t.goal->target;
    const std::uint64_t from = marks_[t.goal->mark].frame;
    const std::uint64_t start = frame - std::min(frame, half_);
    // The window's speed is that of its frames after `start`; the first of
    // them at the target is where the ramp ended, if the window lacks nothing.
    const std::uint64_t fallback = std::max(from, start + 1);
    // Two windows that end before this one starts, both after the event: the
    // nearer just before it, the other far enough back that the meter's error
    // hardly tilts the line through them.
    const std::uint64_t a = frame - std::min(frame, 2 * half_ + 1);
    // The speeds read go back recentRows() frames, to frames the goal's own
    // search read (from + half_ on).
    if (frame + 1 < recentRows() || a < from + 3 * half_) return fallback;
    const bool curved = marks_[nextMark_ - 1].curved;
    const std::uint64_t b =
        curved ? a - 2 * half_ : std::max(from + half_, frame + 1 - recentRows());
    auto hzAt = [&](std::uint64_t f) { return t.recent[f % t.recent.size()]; };
    // Shortfalls counted positive, for a ramp up or down.
    const double sign = hzAt(a) < target ? 1.0 : -1.0;
    const double gapA = sign * (target - hzAt(a));
    const double gapB = sign * (target - hzAt(b));
    const double lack = sign * (target - hzAt(frame));
    if (gapA <= 0.0 || lack <= 0.0) return fallback;
    // Per frame: the shortfall falls by `slope` a frame (never rises: near a
    // curve's snap it is flat within the meter's error), and is `at` on the
    // frame `start`. A window's mean is the shortfall half a frame after its
    // centre.
    const double slope = std::max(0.0, (gapB - gapA) / static_cast<double>(a - b));
    const double at = gapA - slope * (static_cast<double>(start - a) - 0.5);
    if (at <= 0.0) return fallback;
    double frames;  // from `start` to the first frame at the target
    if (!curved) {
        if (slope <= 0.0) return fallback;
        // The last step, a partial one, lands on the target.
        frames = std::ceil(at / slope);
    } else {
        // The window's speed is the mean over its 2 x half frames: the n
        // frames still short lack n at - slope n (n + 1) / 2 of it.
        const double area = lack * 2.0 * static_cast<double>(half_);
        const double p = at - slope / 2.0;
        double n = area / at;
        if (slope > 0.0) n = (p - std::sqrt(std::max(0.0, p * p - 2.0 * slope * area))) / slope;
        frames = 1.0 + std::round(n);
    }
    frames = std::min(frames, 2.0 * static_cast<double>(half_));
    return std::max(from, start + static_cast<std::uint64_t>(frames));
}

void Summary::finish() {
    for (int r = 0; r < rotorCount; ++r) {
        Track& t = tracks_[r];
        if (!t.goal) continue;
        // Cut short by a fixed length: a rotor still at the end counts as at
        // rest only if it has been still for more than a moment.
        if (t.goal->target == 0.0 && lastFrame_ > t.lastChange &&
            lastFrame_ - t.lastChange >= restFrames_ / 10) {
            const std::uint64_t from = marks_[t.goal->mark].frame;
            close(r, Outcome::Rested, std::max(t.lastChange, from), t.lastAngle * degreesPerOutput);
        } else {
            close(r, Outcome::Unfinished, lastFrame_, t.lastHz);
        }
    }
}

bool Summary::settled() const {
    return nextMark_ >= marks_.size() && std::all_of(std::begin(tracks_), std::end(tracks_),
                                                     [](const Track& t) { return !t.goal; });
}

std::optional<double> Summary::restAngle(int rotor) const {
    const Track& t = tracks_[rotor];
    if (!t.any || lastFrame_ - t.lastChange < restFrames_ / 10) return {};
    return t.lastAngle * degreesPerOutput;
}

}  // namespace render
