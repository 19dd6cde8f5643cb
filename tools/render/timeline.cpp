#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "decimal.h"
#include "failure.h"
#include "hints.h"
#include "params/control_rules.h"

namespace render {

// Warnings of one kind (a value clamped, an event past the end) told once,
// with how many more there were: thousands of events must not bury the
// rest of what the tool says.
class Warnings {
public:
    // Told as the timeline is left, on an error too, as they were found.
    ~Warnings() {
        for (const Entry& e : entries_) {
            std::string m = e.origin + ": " + e.text;
            if (e.more > 0)
                m += " (and " + std::to_string(e.more) + " more like it, the last at " +
                     e.lastOrigin + ")";
            warn(m);
        }
    }
    Warnings() = default;
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    void add(const std::string& kind, const std::string& origin, const std::string& text) {
        const auto [at, fresh] = kinds_.emplace(kind, entries_.size());
        if (fresh) {
            entries_.push_back({origin, text, {}, 0});
        } else {
            Entry& e = entries_[at->second];
            ++e.more;
            e.lastOrigin = origin;
        }
    }

private:
    struct Entry {
        std::string origin, text, lastOrigin;
        std::size_t more;
    };
    std::map<std::string, std::size_t> kinds_;
    std::vector<Entry> entries_;
};

namespace {

// After the last rotor has reached its speed or come to rest, this much more,
// so the picture shows them steady (a rest is only known as one after half a
// second of stillness, which this includes).
constexpr double tailSeconds = 1.5;

struct Resolved {
    std::size_t slot;
    float value;
};

std::vector<std::string> controlSymbols(const PluginHost& host) {
    std::vector<std::string> symbols;
    for (const ControlPort& c : host.controls()) symbols.push_back(c.symbol);
    return symbols;
}

// Every assignment's symbol checked against the plugin's ports, and told
// with the scripts' other errors in the order given.
void checkSymbols(const Options& o, const PluginHost& host) {
    const std::vector<std::string> symbols = controlSymbols(host);
    std::vector<InputError> unknown;
    auto check = [&](const Assignment& a) {
        if (host.controlSlot(a.symbol) >= 0) return;
        std::string m = a.origin + ": unknown control '" + a.symbol + "'";
        if (const std::string near = nearestNames(a.symbol, symbols); !near.empty())
            m += " (did you mean " + near + "?)";
        unknown.push_back({a.order, m + characterHint(a.symbol)});
    };
    for (const Assignment& a : o.initial) check(a);
    for (const TimedAssignment& e : o.events) check(e.assignment);
    if (unknown.empty() && o.scriptErrors.empty()) return;
    // The controls named once, with the first: a script of many errors would
    // repeat them on every line.
    if (!unknown.empty()) {
        std::stable_sort(
            unknown.begin(), unknown.end(),
            [](const InputError& a, const InputError& b) { return a.order < b.order; });
        unknown.front().message += "; the controls are: " + host.controlList();
    }
    std::vector<InputError> errors = o.scriptErrors;
    errors.insert(errors.end(), unknown.begin(), unknown.end());
    refuse(std::move(errors));
}

// The slot of a checked symbol; a value beyond the port's range is passed on
// as given, with a word on what the plugin will make of it.
Resolved resolve(const PluginHost& host, const Assignment& a, Warnings& warnings) {
    const auto slot = static_cast<std::size_t>(host.controlSlot(a.symbol));
    const ControlPort& p = host.controls()[slot];
    const auto v = static_cast<float>(a.value);
    if (v < p.minimum || v > p.maximum) {
        const bool low = v < p.minimum;
        const std::string limit = shortest(low ? p.minimum : p.maximum);
        warnings.add(a.symbol + (low ? " low" : " high"), a.origin,
                     a.symbol + "=" + a.text + " is " +
                         (low ? "below its minimum " : "above its maximum ") + limit +
                         "; the plugin will clamp it to " + limit);
    }
    return {slot, v};
}

}  // namespace

// The speed each rotor heads for under a set of control values, by the
// plugin's own rules.
struct Timeline::Rule {
    std::size_t speed, delay, curve, slow[rotorCount], fast[rotorCount];

    explicit Rule(const PluginHost& host) {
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

std::uint64_t Length::bound() const {
    // The default length is at most this.
    return fixed.value_or(std::min(giveUp + tail, longest));
}

std::uint64_t Length::settledEnd(std::uint64_t frame) const {
    // Up to and including the last event's own frame.
    return std::min(std::max(lastEvent + 1, frame + tail), longest);
}

Timeline::Timeline(const Options& o, PluginHost& host) {
    checkSymbols(o, host);
    Warnings warnings;
    startValues(o, host, warnings);
    const Rule rule(host);
    rule.targets(host, initial, initialTarget);
    length.longest = std::llround(maxSeconds * o.rate);
    if (o.seconds) length.fixed = std::max<std::uint64_t>(1, std::llround(*o.seconds * o.rate));
    addEvents(o, host, rule, warnings);
    predictSwitches(host, rule, o.rate);
    finishLength(o);
}

// The plugin's defaults, then the preset, then --set.
void Timeline::startValues(const Options& o, PluginHost& host, Warnings& warnings) {
    const std::size_t n = host.controls().size();
    defaults.resize(n);
    for (std::size_t i = 0; i < n; ++i) defaults[i] = host.controls()[i].defaultValue;
    std::vector<float> values = defaults;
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

    given.resize(n);
    for (std::size_t i = 0; i < n; ++i) given[i] = shortest(values[i]);
    for (const Assignment& a : o.initial) {
        const Resolved r = resolve(host, a, warnings);
        values[r.slot] = r.value;
        given[r.slot] = a.text;
    }
    initial = values;
}

// Events to frames, in time order; the order given decides within a frame.
void Timeline::addEvents(const Options& o, const PluginHost& host, const Rule& rule,
                         Warnings& warnings) {
    const double rate = o.rate;
    const std::uint64_t end = length.fixed.value_or(length.longest);
    std::vector<std::pair<std::uint64_t, const TimedAssignment*>> timed;
    for (const TimedAssignment& e : o.events)
        timed.emplace_back(static_cast<std::uint64_t>(std::llround(e.time * rate)), &e);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> later = initial;
    for (const auto& [frame, e] : timed) {
        const Resolved r = resolve(host, e->assignment, warnings);
        // A time just short of the longest render may still round to its end.
        if (frame >= end) {
            warnings.add("past the end", e->assignment.origin,
                         "at or after the end of the " +
                             secondsText(static_cast<double>(end) / rate) + " render; not applied");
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
}

// The selector's switches as the plugin makes them: a change of mode arms
// the switch delay in force before it (the selector is applied before the
// delay within one block), and takes effect that many frames later.
void Timeline::predictSwitches(const PluginHost& host, const Rule& rule, double rate) {
    std::vector<float> v = initial;
    vortalix::SpeedMode inForce = rule.mode(host, v);
    vortalix::SpeedMode target = inForce;
    std::uint64_t effective = 0;
    std::size_t c = 0;
    for (Mark& m : marks) {
        // A switch takes effect during its frame's step, after that
        // frame's controls: a change on that very frame still cancels it.
        if (target != inForce && m.frame > effective) inForce = target;
        const float delay = Rule::clamped(host, v, rule.delay);
        for (; c < changes.size() && changes[c].frame == m.frame; ++c)
            v[changes[c].slot] = changes[c].value;
        m.curved = Rule::clamped(host, v, rule.curve) > 0.0f;
        const vortalix::SpeedMode mode = rule.mode(host, v);
        if (mode != target) {
            if (mode == inForce) {
                m.cancels = true;
            } else {
                effective = m.frame + static_cast<std::uint64_t>(
                                          vortalix::delaySamples(static_cast<double>(delay), rate));
            }
            target = mode;
        }
        // A goal set here waits for a switch still pending, one armed
        // here or earlier.
        m.switchAt = target != inForce ? effective : m.frame;
    }
}

void Timeline::finishLength(const Options& o) {
    const double rate = o.rate;
    length.lastEvent = marks.empty() ? 0 : marks.back().frame;
    if (o.settle) {
        length.fixed =
            length.lastEvent + std::max<std::uint64_t>(1, std::llround(*o.settle * rate));
        if (*length.fixed > length.longest) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "--settle %g: %g s after the last event, at %.3f s, is past the end of "
                          "the longest render, %g s",
                          *o.settle, *o.settle, static_cast<double>(length.lastEvent) / rate,
                          maxSeconds);
            throw Failure{StatusBadInput, buf};
        }
    }
    length.tail = std::llround(tailSeconds * rate);
    length.giveUp = std::min<std::uint64_t>(
        length.lastEvent + std::llround(settleLimitSeconds * rate), length.longest);
}

}  // namespace render
