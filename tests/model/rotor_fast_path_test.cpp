// The fast paths against the reference: one rotor's block loops and the
// two-rotor dispatch with its vector lanes give step()'s samples and state,
// bit for bit, in every rounding mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <random>
#include <vector>

#include "params/parameter_table.h"
#include "params/rotor_controls.h"
#include "params/setters.h"
#include "rotor/lanes.h"
#include "rotor_fixtures.h"

using rotortest::coreFuses;
using rotortest::Rounding;
using rotortest::roundings;
using rotortest::RoundingScope;
using vortalix::Cabinet;
using vortalix::drumDefaults;
using vortalix::hornDefaults;
using vortalix::parameterCount;
using vortalix::parameterTable;
using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

// The value the block-rendering schedule gives a row for x in [0, 1):
// anywhere in the port's range, except where the schedule wants the
// special cases often (no switch delay, a linear ramp) and runs short
// enough to end within a block: switch delays of at most 50 ms, and ramp
// times from 10 ms, below the ports' ranges, where the setters' floor acts.
// Every row of the table is drawn, so a new control is in the schedule.
float scheduleValue(const vortalix::ParameterSpec& row, float x) {
    const auto is = [&](const char* symbol) { return std::strcmp(row.symbol, symbol) == 0; };
    if (is("switchDelay")) return x < 0.5f ? 0.0f : x * 0.05f;
    if (is("rampCurve")) return x < 0.4f ? 0.0f : x;
    for (const vortalix::RotorControls& c : vortalix::rotorControls)
        if (is(c.accel) || is(c.brake)) return 0.01f + 2.0f * x;
    return row.minimum + (row.maximum - row.minimum) * x;
}

// The row of a random setter call: any row of the table, the selector
// weighted so that about one call in four changes the mode.
std::size_t scheduleRow(std::mt19937& rng) {
    const std::size_t speed = vortalix::parameterRow("speed");
    const auto what = static_cast<std::size_t>(rng() % (parameterCount + 4));
    return what < parameterCount ? what : speed;
}

// The state a block leaves behind, against the plain steps' own.
void expectSameState(const Rotor& blocks, const Rotor& plain) {
    ASSERT_EQ(blocks.phase, plain.phase);
    ASSERT_EQ(blocks.currentSpeed, plain.currentSpeed);
    ASSERT_EQ(blocks.speedSwitch.countdown, plain.speedSwitch.countdown);
    ASSERT_EQ(blocks.speedSwitch.inForce, plain.speedSwitch.inForce);
    ASSERT_EQ(blocks.stopping, plain.stopping);
}

// One rate's random schedule of setter calls: each change is a row's setter
// called on a cabinet whose horn and drum are rendered as a pair in a random
// block (sometimes into one shared buffer), and on the same cabinet whose
// two rotors are stepped sample by sample.
void scheduleAgainstPlainSteps(std::mt19937& rng, std::uniform_real_distribution<float>& u,
                               double r, const Rounding& rounding) {
    const bool nearest = rounding.mode == FE_TONEAREST;
    Cabinet blocks(r);
    Cabinet plain(r);
    std::vector<float> out[2] = {std::vector<float>(5000), std::vector<float>(5000)};
    for (int change = 0; change < 400; ++change) {
        const std::size_t row = scheduleRow(rng);
        const float x = scheduleValue(parameterTable[row], u(rng));
        (blocks.*vortalix::parameterSetters[row])(x);
        (plain.*vortalix::parameterSetters[row])(x);
        const auto frames = static_cast<std::uint32_t>(rng() % 5000);
        const bool shared = rng() % 4 == 0;
        float* second = shared ? out[0].data() : out[1].data();
        vortalix::renderPair(blocks.horn, out[0].data(), blocks.drum, second, frames,
                             nearest && coreFuses);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float h = vortalix::scalePhase(plain.horn.step());
            const float d = vortalix::scalePhase(plain.drum.step());
            if (!shared) {
                ASSERT_EQ(out[0][i], h) << "rounding " << rounding.name << " rate " << r
                                        << " change " << change << " frame " << i;
            }
            ASSERT_EQ(second[i], d) << "rounding " << rounding.name << " rate " << r << " change "
                                    << change << " frame " << i;
        }
        ASSERT_NO_FATAL_FAILURE(expectSameState(blocks.horn, plain.horn));
        ASSERT_NO_FATAL_FAILURE(expectSameState(blocks.drum, plain.drum));
    }
}

}  // namespace

TEST(Rotor, BlockRenderingGivesTheSamplesOfPlainSteps) {
    // Long random schedules of setter calls at random points, every row of
    // the table's, applied to a horn and a drum as the controls do, rendered as a pair in random
    // block sizes (sometimes into one shared buffer), against the same
    // schedule stepped sample by sample, in each rounding mode. Includes
    // rates so low that a rotor turns more than once per sample.
    for (const Rounding& rounding : roundings) {
        const RoundingScope scope(rounding.mode);
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (double r : {48000.0, 44100.0, 96000.0, 2000.0, 12.0, 3.0}) {
            ASSERT_NO_FATAL_FAILURE(scheduleAgainstPlainSteps(rng, u, r, rounding));
        }
    }
}

TEST(Rotor, AnExactWholeTurnWrapsToZero) {
    // 2 Hz at 8 Hz: a quarter turn per sample, exactly, so the phase lands
    // on 1 itself every fourth sample and must show as 0.
    const float expect[] = {2.5f, 5.0f, 7.5f, 0.0f, 2.5f, 5.0f, 7.5f, 0.0f};
    Rotor first(8.0, hornDefaults);
    Rotor second(8.0, drumDefaults);
    Rotor plain(8.0, hornDefaults);
    for (Rotor* r : {&first, &second, &plain}) {
        r->setSlowSpeed(2.0f);
        r->resetToTarget();
    }
    float out[8];
    float out2[8];
    vortalix::renderPair(first, out, second, out2, 8, coreFuses);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], expect[i]) << i;
        EXPECT_EQ(out2[i], expect[i]) << i;
        EXPECT_EQ(vortalix::scalePhase(plain.step()), expect[i]) << i;
    }
}

namespace {

// Each kind of run the block loops know.
enum RunState { Cruise, RiseLinear, FallLinear, RiseBlended, FallBlended, StopRun, Countdown };

// A rotor set up directly in one kind of run, past the sample on which the
// change takes effect.
Rotor inState(RunState s, const vortalix::RotorDefaults& d, double rate) {
    Rotor r(rate, d);
    r.setStopAngle(123.0f);
    switch (s) {
        case Cruise:
            break;
        case RiseLinear:
            r.setMode(SpeedMode::Fast);
            break;
        case FallLinear:
            r.setMode(SpeedMode::Fast), r.resetToTarget();
            r.setMode(SpeedMode::Slow);
            break;
        case RiseBlended:
            r.setRampCurve(0.6f), r.setMode(SpeedMode::Fast);
            break;
        case FallBlended:
            r.setRampCurve(0.3f), r.setMode(SpeedMode::Fast), r.resetToTarget();
            r.setMode(SpeedMode::Stop);
            break;
        case StopRun:
            r.setBrakeTime(0.05f), r.setStopMode(1.0f), r.setMode(SpeedMode::Stop);
            break;
        case Countdown:
            r.setSwitchDelay(0.01f), r.setMode(SpeedMode::Fast);
            break;
    }
    r.step();
    return r;
}

// A horn in run `a` and a drum in run `b`, rendered in one call, against
// the same two stepped sample by sample.
void pairAgainstPlainSteps(RunState a, RunState b, double r, const Rounding& rounding) {
    Rotor blocks[2] = {inState(a, hornDefaults, r), inState(b, drumDefaults, r)};
    Rotor plain[2] = {blocks[0], blocks[1]};
    // Long enough for the short runs to end inside the block.
    std::vector<float> out[2] = {std::vector<float>(30000), std::vector<float>(30000)};
    vortalix::renderPair(blocks[0], out[0].data(), blocks[1], out[1].data(), 30000,
                         rounding.mode == FE_TONEAREST && coreFuses);
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(out[k][i], vortalix::scalePhase(plain[k].step()))
                << "rounding " << rounding.name << " rate " << r << " states " << a << "," << b
                << " rotor " << k << " frame " << i;
        }
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(blocks[k].phase, plain[k].phase);
        EXPECT_EQ(blocks[k].currentSpeed, plain[k].currentSpeed);
    }
}

}  // namespace

TEST(Rotor, PairedLoopsGiveThePlainStepsForEveryPairOfStates) {
    // Each rotor of a pair in each kind of run the block loops know, set up
    // directly and rendered in one call (the pair loops then carry both, or
    // hand over), against the same rotors stepped sample by sample.
    for (const Rounding& rounding : roundings) {
        const RoundingScope scope(rounding.mode);
        for (double r : {48000.0, 44100.0, 1000.0}) {
            for (int a = Cruise; a <= Countdown; ++a) {
                for (int b = Cruise; b <= Countdown; ++b) {
                    ASSERT_NO_FATAL_FAILURE(
                        pairAgainstPlainSteps(RunState(a), RunState(b), r, rounding));
                }
            }
        }
    }
}

TEST(Rotor, RampPairChoiceIsItsScalarStatement) {
    // The vector test of whether one ramp pair carries both rotors, against
    // the condition written plainly, over every combination of each rotor's
    // direction, kind of ramp and distance from its target, a speed of a turn
    // per sample or more included. Only AArch64 has ramp pairs; elsewhere
    // none may ever fit.
    struct Case {
        double speed, target, curve, rate;
    };
    const Case cases[] = {
        {0.8, 6.7, 0.0, 48000.0}, {0.8, 6.7, 0.5, 48000.0}, {6.7, 0.8, 0.0, 48000.0},
        {6.7, 0.8, 0.5, 48000.0}, {6.7, 6.7, 0.0, 48000.0}, {6.7, 6.7, 0.5, 48000.0},
        {0.0, 0.8, 0.0, 48000.0}, {0.8, 0.0, 1.0, 48000.0}, {2.0, 6.7, 0.0, 3.0},
        {6.7, 2.0, 0.5, 5.0},     {1.0, 3.0, 0.0, 3.0},     {0.5, 2.0, 0.0, 2.0},
    };
    for (const Case& a : cases) {
        for (const Case& b : cases) {
            Rotor first(a.rate, hornDefaults);
            Rotor second(b.rate, drumDefaults);
            first.currentSpeed = a.speed, first.rampCurve = a.curve;
            second.currentSpeed = b.speed, second.rampCurve = b.curve;
            const vortalix::RampPairChoice choice =
                vortalix::rampPairChoice(first, second, a.target, b.target);
            if (!vortalix::rampPairs) {
                EXPECT_FALSE(choice.fits);
                continue;
            }
            const auto fitsAlone = [](const Rotor& r, double target) {
                return r.currentSpeed != target && std::max(r.currentSpeed, target) < r.sampleRate;
            };
            const bool fits = fitsAlone(first, a.target) && fitsAlone(second, b.target) &&
                              (first.currentSpeed < a.target) == (second.currentSpeed < b.target) &&
                              (first.rampCurve == 0.0) == (second.rampCurve == 0.0);
            ASSERT_EQ(choice.fits, fits)
                << a.speed << "->" << a.target << " curve " << a.curve << ", " << b.speed << "->"
                << b.target << " curve " << b.curve;
            if (fits) {
                EXPECT_EQ(choice.rising, first.currentSpeed < a.target);
                EXPECT_EQ(choice.blended, first.rampCurve != 0.0);
            }
        }
    }
}
