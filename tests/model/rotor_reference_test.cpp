// The rotor model's reference behaviour, step() called directly: defaults
// and setter guards, speed selection and the switch delay, the ramps, phase
// and output scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "rotor_fixtures.h"

using rotortest::horn;
using rotortest::rate;
using rotortest::samplesToReach;
using vortalix::drumDefaults;
using vortalix::hornDefaults;
using vortalix::Rotor;
using vortalix::SpeedMode;

TEST(Rotor, ConstructionDefaults) {
    // The ports' defaults, widened from single precision: at its slow speed
    // in Slow, nothing pending and no switch delay, a linear ramp.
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
        EXPECT_EQ(r->speedSwitch.countdown, 0);
        EXPECT_EQ(r->speedSwitch.delay, 0);
        EXPECT_EQ(r->rampCurve, 0.0);
        EXPECT_FALSE(r->stopMode);
        EXPECT_FALSE(r->stopping);
        // Each one-pole coefficient closes all but e^-5 of a gap in its ramp
        // time: what is left after a sample, to the power of the samples in
        // that time.
        for (const auto& [k, seconds] :
             {std::pair{r->accelCoef, r->accelTime}, std::pair{r->brakeCoef, r->brakeTime}}) {
            EXPECT_NEAR(std::pow(1.0 - k, rate * seconds) / std::exp(-5.0), 1.0, 1e-9) << seconds;
        }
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
    // Pure one-pole: the gap to the target shrinks by one factor a sample,
    // so that all but e^-5 of it is closed after the acceleration time; the
    // speed rises, never passes the target, and lands on it once within
    // 0.001 Hz of it.
    Rotor r = horn();
    r.setRampCurve(1.0f);
    r.setMode(SpeedMode::Fast);
    const double gap = r.fastSpeed - r.currentSpeed;
    const long rampTime = std::lround(rate * r.accelTime);
    double before = r.currentSpeed;
    long n = 0;
    for (; n < 10'000'000; ++n) {
        r.step();
        if (r.currentSpeed == r.fastSpeed) break;
        ASSERT_GT(r.currentSpeed, before) << n;
        ASSERT_GE(r.fastSpeed - r.currentSpeed, 0.001) << n;
        if (n + 1 == rampTime) {
            EXPECT_NEAR((r.fastSpeed - r.currentSpeed) / gap / std::exp(-5.0), 1.0, 1e-5);
        }
        before = r.currentSpeed;
    }
    ++n;
    // The snap: one more sample's factor brought the gap within 0.001 Hz.
    EXPECT_LT((r.fastSpeed - before) * std::exp(-5.0 / (rate * r.accelTime)), 0.001);
    // An exponential approach from 0.8 to 6.7 Hz gets within 0.001 Hz after
    // ln(5.9 / 0.001) / 5 x 1.2 s: about 2.08 s.
    EXPECT_NEAR(n / rate, std::log(5.9 / 0.001) / 5.0 * 1.2, 0.01);

    // Blended: from any speed, a step is the mean of the linear ramp's and
    // the one-pole ramp's steps from there, weighted by the curve.
    for (const float curve : {0.25f, 0.5f, 0.75f}) {
        Rotor linear = horn();
        Rotor onePole = horn();
        Rotor blended = horn();
        onePole.setRampCurve(1.0f);
        blended.setRampCurve(curve);
        for (Rotor* x : {&linear, &onePole, &blended}) x->setMode(SpeedMode::Fast);
        for (int i = 0; i < 1000; ++i) {
            linear.currentSpeed = onePole.currentSpeed = blended.currentSpeed;
            linear.step();
            onePole.step();
            blended.step();
            ASSERT_DOUBLE_EQ(blended.currentSpeed,
                             (1.0 - curve) * linear.currentSpeed + curve * onePole.currentSpeed)
                << curve << " sample " << i;
        }
        // It arrives, and sooner than the linear ramp alone (50,723 samples).
        Rotor b = horn();
        b.setRampCurve(curve);
        b.setMode(SpeedMode::Fast);
        EXPECT_LT(samplesToReach(b, b.fastSpeed), 50723) << curve;
        EXPECT_EQ(b.currentSpeed, b.fastSpeed) << curve;
    }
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
