// The speed selector as one rotor follows it: the mode last selected, the
// mode in force, the countdown of the switch delay between the two, and the
// speed each mode stands for. A Rotor holds one and steps it with every
// sample; vortalix-render steps one per rotor over a render's control
// changes to tell when each switch takes effect. Both follow the one rule
// written here. Header only, and nothing in it depends on the rest of the
// model, so that the tool needs no more than this file.
#pragma once

#include <cstdint>

#include "constants.h"

namespace vortalix {

// The speed of a mode, for a rotor's slow and fast speeds. By reference, so
// that inlined into a rotor's block it reads only the speed it returns.
constexpr double speedFor(SpeedMode mode, const double& slow, const double& fast) {
    switch (mode) {
        case SpeedMode::Fast:
            return fast;
        case SpeedMode::Slow:
            return slow;
        case SpeedMode::Stop:
            break;
    }
    return 0.0;
}

struct SpeedSwitch {
    // Samples the mode in force still runs before the pending switch; 0
    // whenever none is pending.
    std::int64_t countdown = 0;
    // The switch delay in samples, which a selection arms the countdown with.
    std::int64_t delay = 0;
    SpeedMode target = SpeedMode::Slow;   // the mode last selected
    SpeedMode inForce = SpeedMode::Slow;  // the mode the motor follows

    // A mode selected and not yet in force.
    bool pending() const { return target != inForce; }

    // The delay for later selections: a countdown under way keeps its count.
    void setDelay(double seconds, double sampleRate) { delay = delaySamples(seconds, sampleRate); }

    // The selector picks `mode`. The mode already selected changes nothing
    // (a countdown is not re-armed); a mode other than the one in force arms
    // the countdown with the delay; the mode in force cancels what is pending.
    void select(SpeedMode mode) {
        if (mode == target) return;
        target = mode;
        countdown = mode != inForce ? delay : 0;
    }
    // Whether selecting `mode` now cancels a pending switch, which then
    // never takes effect.
    bool cancelledBy(SpeedMode mode) const { return pending() && mode == inForce; }

    // One sample's share, before the sample follows the mode in force: true
    // on the sample where the pending switch takes effect, which then already
    // follows the new mode.
    bool step() {
        if (!pending()) return false;
        if (countdown == 0) {
            inForce = target;
            return true;
        }
        --countdown;
        return false;
    }
    // Up to `samples` samples that still follow the mode in force before a
    // pending switch, taken off the countdown at once: the samples of as
    // many step() calls that return false. Returns how many it took.
    std::uint64_t runDown(std::uint64_t samples) {
        const std::uint64_t n = static_cast<std::int64_t>(samples) < countdown
                                    ? samples
                                    : static_cast<std::uint64_t>(countdown);
        countdown -= static_cast<std::int64_t>(n);
        return n;
    }
    // `samples` step() calls at once.
    void advance(std::uint64_t samples) {
        if (pending() && runDown(samples) < samples) step();
    }
    // The sample on which the pending switch takes effect, counting the
    // next sample as `next`; `next` itself when none is pending.
    std::uint64_t switchSample(std::uint64_t next) const {
        return pending() ? next + static_cast<std::uint64_t>(countdown) : next;
    }
    // The selected mode in force at once, nothing pending.
    void settle() {
        countdown = 0;
        inForce = target;
    }

    double speedInForce(const double& slow, const double& fast) const {
        return speedFor(inForce, slow, fast);
    }
    // The speed the rotor heads for once the pending switch has taken effect.
    double targetSpeed(const double& slow, const double& fast) const {
        return speedFor(target, slow, fast);
    }
};

}  // namespace vortalix
