// The rotor model called directly: speed selection, switch delay, ramps, phase.
#include "rotor/rotor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <random>

#include "params/setters.h"
#include "rotor/core_features.h"
#include "rotor/lanes.h"

using vortalix::drumDefaults;
using vortalix::hornDefaults;
using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

// Whether this core may take the fused quotients, as the plugin asks it.
const bool coreFuses = vortalix::coreHasFusedMultiplyAdd();

constexpr double rate = 48000.0;

Rotor horn() { return {rate, hornDefaults}; }

// Steps until the speed settles on `target`; returns the number of samples taken.
long samplesToReach(Rotor& r, double target, long limit = 10'000'000) {
    long n = 0;
    while (r.currentSpeed != target && n < limit) {
        r.step();
        ++n;
    }
    return n;
}

// The rounding modes block rendering must agree with step() in: the fused
// quotients stand in for the division only when rounding to nearest, and
// the other modes must take the dividing loops.
struct Rounding {
    int mode;
    const char* name;
};
constexpr Rounding roundings[] = {{FE_TONEAREST, "to nearest"},
                                  {FE_UPWARD, "upward"},
                                  {FE_DOWNWARD, "downward"},
                                  {FE_TOWARDZERO, "toward zero"}};

// The thread's rounding mode for one scope, put back to nearest after.
struct RoundingScope {
    explicit RoundingScope(int mode) { std::fesetround(mode); }
    ~RoundingScope() { std::fesetround(FE_TONEAREST); }
    RoundingScope(const RoundingScope&) = delete;
    RoundingScope& operator=(const RoundingScope&) = delete;
};

}  // namespace

TEST(Rotor, ConstructionDefaults) {
    const Rotor h = horn();
    const Rotor d(rate, drumDefaults);
    EXPECT_EQ(h.slowSpeed, double{0.8f});
    EXPECT_EQ(h.fastSpeed, double{6.7f});
    EXPECT_EQ(h.accelTime, double{1.2f});
    EXPECT_EQ(h.brakeTime, double{1.8f});
    EXPECT_EQ(d.slowSpeed, double{0.67f});
    EXPECT_EQ(d.fastSpeed, double{5.7f});
    EXPECT_EQ(d.accelTime, 6.0);
    EXPECT_EQ(d.brakeTime, 7.0);
    for (const Rotor* r : {&h, &d}) {
        EXPECT_EQ(r->currentSpeed, r->slowSpeed);
        EXPECT_EQ(r->phase, 0.0);
        EXPECT_EQ(r->speedSwitch.target, SpeedMode::Slow);
        EXPECT_EQ(r->speedSwitch.inForce, SpeedMode::Slow);
        EXPECT_FALSE(r->stopMode);
        EXPECT_FALSE(r->stopping);
        EXPECT_DOUBLE_EQ(r->accelCoef, 1.0 - std::exp(-5.0 / (rate * r->accelTime)));
        EXPECT_DOUBLE_EQ(r->brakeCoef, 1.0 - std::exp(-5.0 / (rate * r->brakeTime)));
    }
}

TEST(Rotor, SetterGuards) {
    Rotor r = horn();
    r.setAccelTime(0.001f);
    EXPECT_EQ(r.accelTime, double{0.01f});
    r.setBrakeTime(-3.0f);
    EXPECT_EQ(r.brakeTime, double{0.01f});
    EXPECT_DOUBLE_EQ(r.brakeCoef, 1.0 - std::exp(-5.0 / (rate * double{0.01f})));
    r.setSwitchDelay(-1.0f);
    EXPECT_EQ(r.speedSwitch.delay, 0.0);
    r.setRampCurve(1.5f);
    EXPECT_EQ(r.rampCurve, 1.0);
    r.setRampCurve(-0.5f);
    EXPECT_EQ(r.rampCurve, 0.0);
    r.setStopMode(0.5f);
    EXPECT_FALSE(r.stopMode);
    r.setStopMode(0.51f);
    EXPECT_TRUE(r.stopMode);
    struct {
        float degrees;
        double turns;
    } angles[] = {{0, 0}, {90, double{90 * 0.0027777778f}}, {360, 0}, {180, 0.5}};
    for (auto a : angles) {
        r.setStopAngle(a.degrees);
        EXPECT_EQ(r.stopAngle, a.turns) << a.degrees;
    }
}

TEST(Rotor, LinearRampIsScaledByFastSpeed) {
    // A linear run between two speeds takes |to - from| / fastSpeed x the ramp
    // time, whatever the direction; its last sample is clamped onto the target.
    Rotor r = horn();
    const double slow = r.slowSpeed;
    const double fast = r.fastSpeed;
    auto samples = [&](double from, double to, double time) {
        return static_cast<long>(std::ceil(std::fabs(to - from) / fast * time * rate));
    };
    r.setMode(SpeedMode::Fast);
    EXPECT_EQ(samplesToReach(r, fast), 50723);  // about 1.057 s
    EXPECT_EQ(samples(slow, fast, r.accelTime), 50723);
    r.setMode(SpeedMode::Slow);
    EXPECT_EQ(samplesToReach(r, slow), samples(fast, slow, r.brakeTime));
    r.setMode(SpeedMode::Stop);
    EXPECT_EQ(samplesToReach(r, 0.0), samples(slow, 0.0, r.brakeTime));
    // Stopped without stop mode: the rotor rests wherever the ramp ended.
    const double rest = r.phase;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.step(), rest);
}

TEST(Rotor, FirstRampSampleAlreadyMovesAtTheNewSpeed) {
    Rotor r = horn();
    r.setMode(SpeedMode::Fast);
    const double speed = double{0.8f} + double{6.7f} / (rate * double{1.2f});
    EXPECT_EQ(r.step(), speed / rate);
    EXPECT_EQ(r.currentSpeed, speed);
}

TEST(Rotor, SwitchDelayIsCountedInSamples) {
    Rotor r = horn();
    r.setSwitchDelay(0.5f);
    r.setMode(SpeedMode::Fast);
    EXPECT_EQ(r.speedSwitch.countdown, 24000);
    for (int i = 0; i < 24000; ++i) {
        r.step();
        ASSERT_EQ(r.speedSwitch.inForce, SpeedMode::Slow) << i;
        ASSERT_EQ(r.currentSpeed, r.slowSpeed) << i;
    }
    r.step();  // sample 24,000
    EXPECT_EQ(r.speedSwitch.inForce, SpeedMode::Fast);
    EXPECT_GT(r.currentSpeed, r.slowSpeed);

    // Half a sample rounds away from zero; with no delay the change is in
    // force on the very next sample.
    Rotor h = horn();
    h.setSwitchDelay(1.5f / 48000.0f);
    h.setMode(SpeedMode::Fast);
    EXPECT_EQ(h.speedSwitch.countdown, 2);
    Rotor z = horn();
    z.setMode(SpeedMode::Fast);
    z.step();
    EXPECT_EQ(z.speedSwitch.inForce, SpeedMode::Fast);
}

TEST(Rotor, ReselectingChangesOrCancelsThePendingSwitch) {
    Rotor r = horn();
    r.setSwitchDelay(0.01f);     // 480 samples
    r.setMode(SpeedMode::Slow);  // already in force: nothing
    EXPECT_EQ(r.speedSwitch.countdown, 0);
    EXPECT_EQ(r.speedSwitch.target, SpeedMode::Slow);

    r.setMode(SpeedMode::Fast);
    for (int i = 0; i < 100; ++i) r.step();
    EXPECT_EQ(r.speedSwitch.countdown, 380);
    r.setMode(SpeedMode::Fast);  // the same target again does not re-arm
    EXPECT_EQ(r.speedSwitch.countdown, 380);
    r.setMode(SpeedMode::Stop);  // a third mode re-arms from the current delay
    EXPECT_EQ(r.speedSwitch.countdown, 480);
    r.setMode(SpeedMode::Slow);  // back to the mode in force: cancelled
    EXPECT_EQ(r.speedSwitch.countdown, 0);
    for (int i = 0; i < 1000; ++i) r.step();
    EXPECT_EQ(r.speedSwitch.inForce, SpeedMode::Slow);
    EXPECT_EQ(r.currentSpeed, r.slowSpeed);
}

TEST(Rotor, ExponentialAndBlendedRamps) {
    // Pure one-pole: each sample closes the fraction accelCoef of the gap,
    // then jumps onto the target once within 0.001 Hz.
    Rotor r = horn();
    r.setRampCurve(1.0f);
    r.setMode(SpeedMode::Fast);
    double v = r.currentSpeed;
    long n = 0;
    for (; r.currentSpeed != r.fastSpeed; ++n) {
        const double expect = v + r.accelCoef * (r.fastSpeed - v);
        r.step();
        if (r.currentSpeed != r.fastSpeed) {
            ASSERT_DOUBLE_EQ(r.currentSpeed, expect) << n;
            ASSERT_GE(r.fastSpeed - r.currentSpeed, 0.001) << n;
        } else {
            EXPECT_LT(r.fastSpeed - expect, 0.001);
        }
        v = r.currentSpeed;
    }
    // An exponential approach from 0.8 to 6.7 Hz gets within 0.001 Hz after
    // ln(5.9 / 0.001) / 5 x 1.2 s: about 2.08 s.
    EXPECT_NEAR(n / rate, std::log(5.9 / 0.001) / 5.0 * 1.2, 0.01);

    // Half and half: the mean of the linear and the exponential step.
    Rotor b = horn();
    b.setRampCurve(0.5f);
    b.setMode(SpeedMode::Fast);
    const double s0 = b.currentSpeed;
    b.step();
    const double linear = s0 + b.fastSpeed / (rate * b.accelTime);
    const double expo = s0 + b.accelCoef * (b.fastSpeed - s0);
    EXPECT_DOUBLE_EQ(b.currentSpeed, 0.5 * linear + 0.5 * expo);
    // It arrives, and sooner than the linear ramp alone (50,723 samples).
    EXPECT_LT(samplesToReach(b, b.fastSpeed), 50723);
    EXPECT_EQ(b.currentSpeed, b.fastSpeed);
}

TEST(Rotor, FastSpeedChangeActsFromTheNextLinearStep) {
    Rotor r = horn();
    for (int i = 0; i < 100; ++i) r.step();
    r.setFastSpeed(16.0f);
    r.step();
    EXPECT_EQ(r.currentSpeed, r.slowSpeed);  // steady in Slow: unchanged
    r.setMode(SpeedMode::Stop);
    r.step();
    EXPECT_EQ(r.currentSpeed, r.slowSpeed - 16.0 / (rate * r.brakeTime));
}

TEST(Rotor, ResetToTargetJumpsToTheSelectedMode) {
    Rotor r = horn();
    r.setSwitchDelay(1.0f);
    r.setMode(SpeedMode::Fast);
    for (int i = 0; i < 100; ++i) r.step();
    r.resetToTarget();
    EXPECT_EQ(r.speedSwitch.inForce, SpeedMode::Fast);
    EXPECT_EQ(r.currentSpeed, r.fastSpeed);
    EXPECT_EQ(r.speedSwitch.countdown, 0);
    EXPECT_EQ(r.phase, 0.0);

    r.setStopAngle(90.0f);
    r.setStopMode(1.0f);
    r.setMode(SpeedMode::Stop);
    r.resetToTarget();
    EXPECT_EQ(r.currentSpeed, 0.0);
    EXPECT_EQ(r.phase, r.stopAngle);
    EXPECT_EQ(r.step(), r.stopAngle);  // and stays there
}

TEST(Rotor, NoRunFromStandstill) {
    // Only reachable by driving a rotor directly: moving "Slow" at speed 0.
    Rotor r = horn();
    r.currentSpeed = 0.0;
    r.phase = 0.3;
    r.setStopMode(1.0f);
    r.setMode(SpeedMode::Stop);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.step(), 0.3);
    EXPECT_FALSE(r.stopping);
}

TEST(Rotor, OutputScaling) {
    EXPECT_EQ(vortalix::scalePhase(0.0), 0.0f);
    EXPECT_EQ(vortalix::scalePhase(0.25), 2.5f);
    // Within half a single-precision step below 1: exactly 10.
    EXPECT_EQ(vortalix::scalePhase(std::nextafter(1.0, 0.0)), 10.0f);
    EXPECT_LT(vortalix::scalePhase(1.0 - 1e-7), 10.0f);
}

TEST(Rotor, PhaseStaysInOneTurnUnderRandomSchedules) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (double r : {8000.0, 48000.0, 192000.0, 10.0}) {
        Rotor rot(r, hornDefaults);
        for (int change = 0; change < 400; ++change) {
            rot.setMode(static_cast<SpeedMode>(rng() % 3));
            rot.setFastSpeed(3.0f + 13.0f * u(rng));
            rot.setSlowSpeed(0.1f + 1.9f * u(rng));
            rot.setRampCurve(u(rng) < 0.5f ? 0.0f : u(rng));
            rot.setStopMode(u(rng));
            rot.setStopAngle(360.0f * u(rng));
            rot.setBrakeTime(0.2f + 5.8f * u(rng));
            for (int i = 0; i < 500; ++i) {
                const double p = rot.step();
                ASSERT_GE(p, 0.0);
                ASSERT_LT(p, 1.0);
                ASSERT_GE(rot.currentSpeed, 0.0);
            }
        }
    }
}

// One random setter call of the block-rendering schedule: `what` picks the
// setter (a mode change three times in ten), `x` in [0, 1) its value.
void applyChange(Rotor& rot, unsigned what, float x, SpeedMode mode) {
    switch (what) {
        case 0:
        case 1:
        case 2:
            rot.setMode(mode);
            break;
        case 3:
            rot.setSwitchDelay(x < 0.5f ? 0.0f : x * 0.05f);
            break;
        case 4:
            rot.setRampCurve(x < 0.4f ? 0.0f : x);
            break;
        case 5:
            rot.setStopMode(x);
            break;
        case 6:
            rot.setStopAngle(360.0f * x);
            break;
        case 7:
            rot.setAccelTime(0.01f + 2.0f * x);
            break;
        case 8:
            rot.setBrakeTime(0.01f + 2.0f * x);
            break;
        case 9:
            rot.setFastSpeed(3.0f + 13.0f * x);
            rot.setSlowSpeed(0.1f + 1.9f * x);
            break;
        default:
            break;
    }
}

// The state a block leaves behind, against the plain steps' own.
void expectSameState(const Rotor& blocks, const Rotor& plain) {
    ASSERT_EQ(blocks.phase, plain.phase);
    ASSERT_EQ(blocks.currentSpeed, plain.currentSpeed);
    ASSERT_EQ(blocks.speedSwitch.countdown, plain.speedSwitch.countdown);
    ASSERT_EQ(blocks.stopping, plain.stopping);
}

// One rate's random schedule of setter calls: each change is applied to a
// horn and a drum rendered as a pair in a random block (sometimes into one
// shared buffer) and to the same two stepped sample by sample.
void scheduleAgainstPlainSteps(std::mt19937& rng, std::uniform_real_distribution<float>& u,
                               double r, const Rounding& rounding) {
    const bool nearest = rounding.mode == FE_TONEAREST;
    Rotor blocks[2] = {Rotor(r, hornDefaults), Rotor(r, drumDefaults)};
    Rotor plain[2] = {blocks[0], blocks[1]};
    std::vector<float> out[2] = {std::vector<float>(5000), std::vector<float>(5000)};
    for (int change = 0; change < 400; ++change) {
        const unsigned what = rng() % 10;
        const float x = u(rng);
        const auto mode = static_cast<SpeedMode>(rng() % 3);
        for (Rotor* rot : {&blocks[0], &blocks[1], &plain[0], &plain[1]})
            applyChange(*rot, what, x, mode);
        const auto frames = static_cast<std::uint32_t>(rng() % 5000);
        const bool shared = rng() % 4 == 0;
        float* second = shared ? out[0].data() : out[1].data();
        vortalix::renderPair(blocks[0], out[0].data(), blocks[1], second, frames,
                             nearest && coreFuses);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float h = vortalix::scalePhase(plain[0].step());
            const float d = vortalix::scalePhase(plain[1].step());
            if (!shared) {
                ASSERT_EQ(out[0][i], h) << "rounding " << rounding.name << " rate " << r
                                        << " change " << change << " frame " << i;
            }
            ASSERT_EQ(second[i], d) << "rounding " << rounding.name << " rate " << r << " change "
                                    << change << " frame " << i;
        }
        for (int k = 0; k < 2; ++k) {
            ASSERT_NO_FATAL_FAILURE(expectSameState(blocks[k], plain[k]));
        }
    }
}

TEST(Rotor, BlockRenderingGivesTheSamplesOfPlainSteps) {
    // Long random schedules of setter calls at random points, applied to a
    // horn and a drum alike as the controls do, rendered as a pair in random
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
    Rotor blocks(8.0, hornDefaults);
    Rotor plain(8.0, hornDefaults);
    for (Rotor* r : {&blocks, &plain}) {
        r->setSlowSpeed(2.0f);
        r->resetToTarget();
    }
    float out[8];
    blocks.render(out, 8, coreFuses);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], expect[i]) << i;
        EXPECT_EQ(vortalix::scalePhase(plain.step()), expect[i]) << i;
    }
}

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
