#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

SpeedMeter::SpeedMeter(double rate, double windowSeconds)
    : rate_(rate), half_(std::max<std::uint64_t>(1, std::llround(windowSeconds * rate / 2.0))) {}

void SpeedMeter::push(const float* horn, const float* drum, std::uint32_t frames,
                      std::vector<Row>& rows) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float angle[rotorCount] = {horn[i], drum[i]};
        Sample s{};
        for (int r = 0; r < rotorCount; ++r) {
            s.angle[r] = angle[r];
            if (pushed_ == 0) {
                turns_[r] = angle[r] / 10.0;
            } else {
                // The rotors only turn forward and by far less than half a
                // turn a frame: a large drop is a wrap from 10 to 0.
                double d = static_cast<double>(angle[r]) - static_cast<double>(last_[r]);
                if (d < -5.0) d += 10.0;
                turns_[r] += d / 10.0;
            }
            last_[r] = angle[r];
            s.turns[r] = turns_[r];
        }
        window_.push_back(s);
        ++pushed_;
        if (pushed_ > half_) emit(pushed_ - 1 - half_, rows);
    }
}

void SpeedMeter::finish(std::vector<Row>& rows) {
    if (pushed_ > 0) emit(pushed_ - 1, rows);
}

void SpeedMeter::emit(std::uint64_t last, std::vector<Row>& rows) {
    for (; next_ <= last; ++next_) {
        const std::uint64_t lo = next_ > half_ ? next_ - half_ : 0;
        const std::uint64_t hi = std::min(next_ + half_, pushed_ - 1);
        const Sample& a = window_[lo - first_];
        const Sample& b = window_[hi - first_];
        const Sample& here = window_[next_ - first_];
        Row row{next_, {here.angle[0], here.angle[1]}, {0.0, 0.0}};
        if (hi > lo) {
            const double seconds = static_cast<double>(hi - lo) / rate_;
            for (int r = 0; r < rotorCount; ++r) row.hz[r] = (b.turns[r] - a.turns[r]) / seconds;
        }
        rows.push_back(row);
        // The next row's window starts one frame later.
        while (first_ + half_ < next_ + 1) {
            window_.pop_front();
            ++first_;
        }
    }
}

Summary::Summary(double rate, std::uint64_t halfWindow, const double initialTarget[rotorCount],
                 std::vector<Mark> marks)
    : rate_(rate), half_(halfWindow), restFrames_(std::llround(restHold * rate)), marks_(std::move(marks)) {
    for (int r = 0; r < rotorCount; ++r) tracks_[r].target = initialTarget[r];
}

void Summary::close(Track& t, Outcome::Kind kind, std::uint64_t frame, double value) {
    t.outcomes.push_back({t.goal->mark, t.goal->target, kind, frame, value});
    t.goal.reset();
}

void Summary::add(const Row& row) {
    // A mark's changes are in force from its own frame on.
    while (nextMark_ < marks_.size() && marks_[nextMark_].frame <= row.frame) {
        const Mark& m = marks_[nextMark_];
        for (int r = 0; r < rotorCount; ++r) {
            Track& t = tracks_[r];
            if (m.target[r] == t.target) continue;  // this event leaves the rotor's goal alone
            if (t.goal) close(t, Outcome::Interrupted, m.frame, t.lastHz);
            t.target = m.target[r];
            t.goal = Goal{nextMark_, t.target};
        }
        ++nextMark_;
    }
    for (int r = 0; r < rotorCount; ++r) {
        Track& t = tracks_[r];
        if (!t.any || row.angle[r] != t.lastAngle) t.lastChange = row.frame;
        t.any = true;
        t.lastAngle = row.angle[r];
        t.lastHz = row.hz[r];
        if (!t.goal) continue;
        if (t.goal->target > 0.0) {
            // The first window to read the target is the first that lies
            // wholly past the end of the ramp: the ramp ended where it starts.
            if (std::fabs(row.hz[r] - t.goal->target) <= reachTolerance) {
                const std::uint64_t from = marks_[t.goal->mark].frame;
                close(t, Outcome::Reached, std::max(from, row.frame - std::min(row.frame, half_)), row.hz[r]);
            }
        } else if (row.frame - t.lastChange >= restFrames_) {
            const std::uint64_t from = marks_[t.goal->mark].frame;
            close(t, Outcome::Rested, std::max(t.lastChange, from), t.lastAngle * 36.0);
        }
    }
    lastFrame_ = row.frame;
}

void Summary::finish() {
    for (Track& t : tracks_) {
        if (!t.goal) continue;
        // Cut short by a fixed length: a rotor still at the end counts as at
        // rest only if it has been still for more than a moment.
        if (t.goal->target == 0.0 && lastFrame_ > t.lastChange &&
            lastFrame_ - t.lastChange >= restFrames_ / 10) {
            const std::uint64_t from = marks_[t.goal->mark].frame;
            close(t, Outcome::Rested, std::max(t.lastChange, from), t.lastAngle * 36.0);
        } else {
            close(t, Outcome::Unfinished, lastFrame_, t.lastHz);
        }
    }
}

bool Summary::settled() const {
    if (nextMark_ < marks_.size()) return false;
    for (const Track& t : tracks_)
        if (t.goal) return false;
    return true;
}

std::optional<double> Summary::restAngle(int rotor) const {
    const Track& t = tracks_[rotor];
    if (!t.any || lastFrame_ - t.lastChange < restFrames_ / 10) return {};
    return t.lastAngle * 36.0;
}

std::string Summary::report() const {
    std::string out;
    char line[256];
    for (std::size_t m = 0; m < marks_.size(); ++m) {
        std::string body;
        for (int r = 0; r < rotorCount; ++r) {
            for (const Outcome& o : tracks_[r].outcomes) {
                if (o.mark != m) continue;
                const double after = static_cast<double>(o.frame - marks_[m].frame) / rate_;
                const char* name = rotorNames[r];
                const char* when = o.kind == Outcome::Interrupted ? "at the next event" : "at the end";
                if (o.kind == Outcome::Reached) {
                    std::snprintf(line, sizeof line, "    %s  reaches %.4g Hz after %.3f s\n", name,
                                  o.target, after);
                } else if (o.kind == Outcome::Rested) {
                    std::snprintf(line, sizeof line, "    %s  at rest after %.3f s, at %.1f degrees\n",
                                  name, after, o.value);
                } else if (o.target > 0.0) {
                    std::snprintf(line, sizeof line, "    %s  still short of %.4g Hz %s, %.3f s later (%.3f Hz)\n",
                                  name, o.target, when, after, o.value);
                } else {
                    std::snprintf(line, sizeof line, "    %s  still turning %s, %.3f s later (%.3f Hz)\n",
                                  name, when, after, o.value);
                }
                body += line;
            }
        }
        if (body.empty()) continue;  // this event changed no rotor's speed
        std::snprintf(line, sizeof line, "  %.3f s  %s\n", static_cast<double>(marks_[m].frame) / rate_,
                      marks_[m].label.c_str());
        out += line + body;
    }
    return out;
}

}  // namespace render
