// The speed switch on its own, and against the rotors that hold one: the
// switches it predicts from a schedule of control changes (as vortalix-render
// steps it) are those the rotors make (as the plugin renders them).
#include "rotor/speed_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "params/control_rules.h"
#include "params/setters.h"
#include "rotor_fixtures.h"

using vortalix::Cabinet;
using vortalix::Rotor;
using vortalix::SpeedMode;
using vortalix::SpeedSwitch;

namespace {

void expectSameSwitch(const SpeedSwitch& a, const SpeedSwitch& b) {
    ASSERT_EQ(a.target, b.target);
    ASSERT_EQ(a.inForce, b.inForce);
    ASSERT_EQ(a.countdown, b.countdown);
    ASSERT_EQ(a.delay, b.delay);
}

// A selector and a switch delay change on one frame: either may be absent.
struct Mark {
    std::uint64_t frame;
    std::optional<float> speed;
    std::optional<float> delay;
};

// One switch taking effect: on which frame, for which rotor, to which mode.
struct Switch {
    std::uint64_t frame;
    int rotor;
    SpeedMode mode;
    bool operator==(const Switch& o) const {
        return frame == o.frame && rotor == o.rotor && mode == o.mode;
    }
};

// Random marks whose gaps often fall on, or next to, the end of a countdown,
// where a change still cancels or re-arms the switch due on its frame.
std::vector<Mark> randomMarks(std::mt19937& rng, double rate) {
    const float delays[] = {0.0f, 0.01f, 0.05f, static_cast<float>(1.0 / rate),
                            static_cast<float>(2.0 / rate)};
    const float speeds[] = {0.0f, 0.5f, 0.51f, 1.0f, 1.5f, 1.51f, 2.0f};
    std::vector<Mark> marks;
    std::uint64_t frame = 0;
    std::int64_t delay = 0;
    for (int i = 0; i < 60; ++i) {
        Mark m{frame, {}, {}};
        const unsigned what = rng() % 4;
        if (what != 1) m.speed = speeds[rng() % std::size(speeds)];
        if (what != 0) {
            m.delay = delays[rng() % std::size(delays)];
        }
        marks.push_back(m);
        if (m.delay) delay = vortalix::delaySamples(*m.delay, rate);
        const std::int64_t gaps[] = {
            1, 2, delay, delay + 1, delay - 1, 1 + static_cast<std::int64_t>(rng() % 3000)};
        frame +=
            static_cast<std::uint64_t>(std::max<std::int64_t>(1, gaps[rng() % std::size(gaps)]));
    }
    return marks;
}

// A mark's changes as the plugin's setters take them within a block: in the
// table's row order, the selector's row before the delay's.
void applyTo(Cabinet& c, const Mark& m) {
    if (m.speed) c.setSpeed(*m.speed);
    if (m.delay) c.setSwitchDelay(*m.delay);
}
void applyTo(SpeedSwitch& s, const Mark& m, double rate) {
    if (m.speed) s.select(vortalix::selectorMode(*m.speed));
    if (m.delay) s.setDelay(*m.delay, rate);
}

// One schedule of marks three ways: a cabinet rendered in random blocks
// between them, the same cabinet stepped sample by sample, and one free
// SpeedSwitch per rotor stepped from block to block. Collects the switches
// the rotors make and those the free switches predicted.
struct ThreeWays {
    ThreeWays(double r, std::mt19937& g) : rate(r), rng(g), blocks(r), plain(r) {}

    double rate;
    std::mt19937& rng;
    Cabinet blocks;
    Cabinet plain;
    SpeedSwitch free[2];
    std::optional<Switch> due[2];  // the switch each free one has pending
    std::vector<Switch> predicted;
    std::vector<Switch> observed;
    std::vector<float> out[2] = {std::vector<float>(3000), std::vector<float>(3000)};
    std::uint64_t at = 0;

    Rotor& blockRotor(int k) { return k == 0 ? blocks.horn : blocks.drum; }
    Rotor& plainRotor(int k) { return k == 0 ? plain.horn : plain.drum; }

    // Every block leaves each rotor's switch as the free one says.
    void runTo(std::uint64_t frame) {
        while (at < frame) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(frame - at, 1 + rng() % 3000));
            vortalix::renderPair(blocks.horn, out[0].data(), blocks.drum, out[1].data(), n,
                                 rotortest::coreFuses);
            for (std::uint32_t i = 0; i < n; ++i) stepPlain(at + i);
            at += n;
            for (int k = 0; k < 2; ++k) {
                free[k].advance(n);
                ASSERT_NO_FATAL_FAILURE(expectSameSwitch(blockRotor(k).speedSwitch, free[k]))
                    << "rate " << rate << " frame " << at << " rotor " << k;
            }
        }
    }

    void stepPlain(std::uint64_t frame) {
        for (int k = 0; k < 2; ++k) {
            const SpeedMode before = plainRotor(k).speedSwitch.inForce;
            plainRotor(k).step();
            const SpeedMode after = plainRotor(k).speedSwitch.inForce;
            if (after != before) observed.push_back({frame, k, after});
        }
    }

    void apply(const Mark& m) {
        applyTo(blocks, m);
        applyTo(plain, m);
        for (int k = 0; k < 2; ++k) {
            // Due before this frame: taken effect. Due on it: this frame's
            // changes come first and may still cancel it.
            if (due[k] && due[k]->frame < m.frame) predicted.push_back(*due[k]);
            const bool stillDue = due[k] && due[k]->frame >= m.frame;
            const bool cancels = m.speed && free[k].cancelledBy(vortalix::selectorMode(*m.speed));
            applyTo(free[k], m, rate);
            // Cancelled: the switch still due is gone, none pending after.
            EXPECT_EQ(cancels, stillDue && !free[k].pending()) << "frame " << m.frame;
            due[k].reset();
            if (free[k].pending())
                due[k] = Switch{free[k].switchSample(m.frame), k, free[k].target};
        }
    }

    void finish(std::uint64_t end) {
        ASSERT_NO_FATAL_FAILURE(runTo(end));
        for (const std::optional<Switch>& d : due)
            if (d && d->frame < end) predicted.push_back(*d);
        std::sort(predicted.begin(), predicted.end(), [](const Switch& a, const Switch& b) {
            return a.frame != b.frame ? a.frame < b.frame : a.rotor < b.rotor;
        });
    }
};

}  // namespace

TEST(SpeedSwitch, AdvanceAndSwitchSampleAreThoseOfSteps) {
    // With a switch pending after each countdown, and with none pending:
    // advance(n) leaves the state n steps leave, and switchSample names the
    // sample on which the steps switch.
    for (const std::int64_t countdown : {0, 1, 2, 7}) {
        for (const bool pending : {true, false}) {
            SpeedSwitch s;
            s.delay = countdown;
            if (pending) s.select(SpeedMode::Fast);
            const std::uint64_t next = 1000;
            const std::uint64_t at = s.switchSample(next);
            if (!pending) {
                EXPECT_EQ(at, next);
            }
            SpeedSwitch stepped = s;
            for (std::uint64_t n = 0; n <= 10; ++n) {
                SpeedSwitch jumped = s;
                jumped.advance(n);
                ASSERT_NO_FATAL_FAILURE(expectSameSwitch(jumped, stepped)) << countdown << " " << n;
                EXPECT_EQ(stepped.step(), pending && next + n == at) << countdown << " " << n;
            }
        }
    }
}

TEST(SpeedSwitch, RotorsSwitchWhereTheirSwitchesSay) {
    // The same marks through a cabinet and through one SpeedSwitch per rotor
    // (ThreeWays): every block leaves each rotor's switch as the free one
    // says, and the rotors switch on the frames, to the modes, that the free
    // switches predicted when each mark was applied.
    for (const double rate : {48000.0, 44100.0, 1000.0}) {
        std::mt19937 rng(static_cast<unsigned>(rate));
        const std::vector<Mark> marks = randomMarks(rng, rate);
        ThreeWays run(rate, rng);
        for (const Mark& m : marks) {
            ASSERT_NO_FATAL_FAILURE(run.runTo(m.frame));
            run.apply(m);
        }
        ASSERT_NO_FATAL_FAILURE(run.finish(marks.back().frame + 5000));
        EXPECT_FALSE(run.observed.empty());
        EXPECT_TRUE(run.predicted == run.observed)
            << "rate " << rate << ": " << run.predicted.size() << " switches predicted, "
            << run.observed.size() << " made";
    }
}
