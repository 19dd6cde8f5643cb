#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>

#include "decimal.h"
#include "failure.h"
#include "hints.h"
#include "params/control_rules.h"
#include "params/parameter_table.h"
#include "params/rotor_controls.h"
#include "rotor/rotor.h"
#include "rotor/speed_switch.h"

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
Resolved resolve(const std::vector<ControlPort>& controls, const Assignment& a,
                 Warnings& warnings) {
    const auto slot = static_cast<std::size_t>(controlSlot(controls, a.symbol));
    const ControlPort& p = controls[slot];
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

// The controls that decide each rotor's switches and speeds, each one's slot
// and range; the rules they act by are the plugin's own (rotor/speed_switch.h,
// rotor/rotor.h, params/).
struct Timeline::Rule {
    struct Control {
        std::size_t slot;
        float minimum;
        float maximum;
        // The value the plugin acts on: clamped to the port's range.
        float of(const std::vector<float>& values) const {
            return vortalix::clampToRange(values[slot], minimum, maximum);
        }
    };
    Control speed{}, delay{}, curve{}, slow[rotorCount]{}, fast[rotorCount]{};

    explicit Rule(const std::vector<ControlPort>& controls) {
        auto need = [&](const char* symbol) {
            const int s = controlSlot(controls, symbol);
            if (s < 0)
                throw Failure{StatusNoPlugin, std::string("the plugin has no control '") + symbol +
                                                  "', so it is not the Vortalix this tool renders"};
            const ControlPort& p = controls[static_cast<std::size_t>(s)];
            return Control{static_cast<std::size_t>(s), p.minimum, p.maximum};
        };
        static_assert(std::size(vortalix::rotorControls) == rotorCount);
        speed = need("speed");
        delay = need("switchDelay");
        curve = need("rampCurve");
        for (int r = 0; r < rotorCount; ++r) {
            slow[r] = need(vortalix::rotorControls[r].slow);
            fast[r] = need(vortalix::rotorControls[r].fast);
        }
    }

    vortalix::SpeedMode mode(const std::vector<float>& values) const {
        return vortalix::selectorMode(speed.of(values));
    }

    // The selector and the switch delay given to a rotor's switch as the
    // plugin's setters take them within one block, in the table's order: a
    // delay changed in the same block as the selector governs only later
    // selections.
    static_assert(vortalix::parameterRow("speed") < vortalix::parameterRow("switchDelay"));
    void apply(vortalix::SpeedSwitch& s, const std::vector<float>& values, double rate) const {
        s.select(mode(values));
        s.setDelay(delay.of(values), rate);
    }

    // The speed rotor `r` heads for once its switch's selected mode is in force.
    double target(const vortalix::SpeedSwitch& s, int r, const std::vector<float>& values) const {
        return s.targetSpeed(slow[r].of(values), fast[r].of(values));
    }

    // Whether the ramps under these values blend in the one-pole curve.
    bool curved(const std::vector<float>& values) const {
        return vortalix::Rotor::blends(vortalix::Rotor::curveFor(curve.of(values)));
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

// The host is asked once, here: for the symbols, the controls and the preset.
Timeline::Timeline(const Options& o, PluginHost& host) : controls(host.controls()) {
    checkSymbols(o, host);
    Warnings warnings;
    std::vector<std::pair<std::string, float>> preset;
    if (!o.preset.empty()) presetLabel = host.preset(o.preset, preset);
    startValues(o, preset, warnings);
    const Rule rule(controls);
    length.longest = std::llround(maxSeconds * o.rate);
    if (o.seconds) length.fixed = std::max<std::uint64_t>(1, std::llround(*o.seconds * o.rate));
    addEvents(o, warnings);
    predictSwitches(rule, o.rate);
    finishLength(o);
}

// The plugin's defaults, then the preset's values, then --set.
void Timeline::startValues(const Options& o,
                           const std::vector<std::pair<std::string, float>>& preset,
                           Warnings& warnings) {
    const std::size_t n = controls.size();
    defaults.resize(n);
    for (std::size_t i = 0; i < n; ++i) defaults[i] = controls[i].defaultValue;
    std::vector<float> values = defaults;
    for (const auto& [symbol, v] : preset) {
        const int slot = controlSlot(controls, symbol);
        if (slot < 0) {
            warn("preset '" + presetLabel + "' sets '" + symbol +
                 "', which the plugin has no control for");
            continue;
        }
        values[static_cast<std::size_t>(slot)] = v;
    }

    given.resize(n);
    for (std::size_t i = 0; i < n; ++i) given[i] = shortest(values[i]);
    for (const Assignment& a : o.initial) {
        const Resolved r = resolve(controls, a, warnings);
        values[r.slot] = r.value;
        given[r.slot] = a.text;
    }
    initial = values;
}

// Events to frames, in time order; the order given decides within a frame.
void Timeline::addEvents(const Options& o, Warnings& warnings) {
    const double rate = o.rate;
    const std::uint64_t end = length.fixed.value_or(length.longest);
    std::vector<std::pair<std::uint64_t, const TimedAssignment*>> timed;
    for (const TimedAssignment& e : o.events)
        timed.emplace_back(static_cast<std::uint64_t>(std::llround(e.time * rate)), &e);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [frame, e] : timed) {
        const Resolved r = resolve(controls, e->assignment, warnings);
        // A time just short of the longest render may still round to its end.
        if (frame >= end) {
            warnings.add("past the end", e->assignment.origin,
                         "at or after the end of the " +
                             secondsText(static_cast<double>(end) / rate) + " render; not applied");
            continue;
        }
        changes.push_back({frame, r.slot, r.value});
        const std::string text = e->assignment.symbol + "=" + e->assignment.text;
        if (marks.empty() || marks.back().frame != frame) {
            marks.push_back({frame, text, {0.0, 0.0}});
        } else {
            marks.back().label += " " + text;
        }
    }
}

// What the plugin makes of the changes, rotor by rotor: each rotor's speed
// switch, the model's own, given the controls as the plugin's setters take
// them and stepped over the frames between. A frame's controls come before
// its step, so a change on the very frame a switch is due still cancels it.
void Timeline::predictSwitches(const Rule& rule, double rate) {
    std::vector<float> v = initial;
    vortalix::SpeedSwitch switches[rotorCount];
    // As activate leaves them: every control applied, the selected mode in force.
    for (int r = 0; r < rotorCount; ++r) {
        rule.apply(switches[r], v, rate);
        switches[r].settle();
        initialTarget[r] = rule.target(switches[r], r, v);
    }
    std::uint64_t stepped = 0;  // the frame the switches have reached
    std::size_t c = 0;
    for (Mark& m : marks) {
        for (; c < changes.size() && changes[c].frame == m.frame; ++c)
            v[changes[c].slot] = changes[c].value;
        m.curved = rule.curved(v);
        const vortalix::SpeedMode mode = rule.mode(v);
        for (int r = 0; r < rotorCount; ++r) {
            vortalix::SpeedSwitch& s = switches[r];
            s.advance(m.frame - stepped);
            m.cancels = m.cancels || s.cancelledBy(mode);
            rule.apply(s, v, rate);
            m.target[r] = rule.target(s, r, v);
            // The rotors share the selector and the delay, so their switches
            // fall on one frame.
            m.switchAt = std::max(m.switchAt, s.switchSample(m.frame));
        }
        stepped = m.frame;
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
