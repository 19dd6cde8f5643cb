// Stopping at an angle: through the module where the outputs show it, on a
// rotor driven directly where the run's inner state matters.
#include <gtest/gtest.h>

#include <cmath>

#include "loaded_plugin.h"
#include "params/setters.h"
#include "rotor/rotor.h"

using testhost::Instance;
using vortalix::Rotor;
using vortalix::SpeedMode;

namespace {

constexpr double rate = 48000.0;

// The output a resting rotor shows for a stop angle in degrees, worked out the
// way a host-side user would: degrees to turns in single precision, x 10.
float restOutput(float degrees) {
    const float t = degrees * 0.0027777778f;
    return (t - std::floor(t)) * 10.0f;
}

// Upper bound on a run's length from its physics: accelerate to the cap at the
// acceleration ramp's rate, cruise the whole distance at the cap, brake from
// the cap at the braking rate; plus a couple of samples of rounding.
long physicalBound(const Rotor& r) {
    const double cap = r.stopSpeedCap;
    const double accelRate = r.fastSpeed / r.accelTime;
    const double brakeRate = r.fastSpeed / r.brakeTime;
    const double seconds = cap / accelRate + r.stopDistance / cap + cap / brakeRate;
    return static_cast<long>(std::ceil(seconds * r.sampleRate)) + 2;
}

// Steps a rotor through its run and returns how many samples it took. Fails
// if the run outlasts its physical bound, or if it ends on a sample whose step
// would not yet have covered the distance left (more than 1e-7 turns).
long runToRest(Rotor& r) {
    const long bound = physicalBound(r);
    long n = 0;
    while (r.stopping) {
        const double left = r.stopDistance;
        const double decel = r.fastSpeed / r.brakeTime;
        const double curve = std::fmin(std::sqrt(2.0 * decel * left), r.stopSpeedCap);
        const double ramp = r.currentSpeed + r.fastSpeed / (r.sampleRate * r.accelTime);
        const double speed = curve <= r.currentSpeed ? curve : std::fmin(curve, ramp);
        r.step();
        if (!r.stopping && left >= 1e-7) {
            EXPECT_GE(speed / r.sampleRate, left) << "run ended early, " << left << " turns left";
        }
        if (++n > bound) {
            ADD_FAILURE() << "run still going after " << n << " samples";
            break;
        }
    }
    return n;
}

// A horn turning steadily at `speed` mode with stop mode on and the given stop
// angle, then Stop selected; returns the rotor after the run's first sample.
Rotor hornStopping(SpeedMode from, float degrees, int samplesBefore = 1000) {
    Rotor r(rate, vortalix::hornDefaults);
    r.setMode(from);
    r.resetToTarget();
    r.setStopMode(1.0f);
    r.setStopAngle(degrees);
    for (int i = 0; i < samplesBefore; ++i) r.step();
    r.setMode(SpeedMode::Stop);
    r.step();
    return r;
}

// Counts the wraps from near 10 back to near 0 in an output stream.
int wraps(const std::vector<float>& v) {
    int n = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[i - 1] - 5.0f) ++n;
    return n;
}

}  // namespace

TEST(StopAtAngle, BothRotorsComeToRestExactlyOnTheirAngles) {
    for (float from : {1.0f, 2.0f}) {
        Instance p;
        p.set("speed", from);
        p.set("stopMode", 1);
        p.set("hornStopAngle", 90);
        p.set("drumStopAngle", 123.4f);
        p.activate();
        p.run(4800);
        p.set("speed", 0);
        // The drum from fast: 5.7 Hz braking over 7 s, about 20 turns. 30 s is ample.
        const Instance::Block b = p.runBlocks(30 * 48000, 256);
        EXPECT_EQ(b.horn.back(), 2.5f) << from;
        EXPECT_EQ(b.drum.back(), restOutput(123.4f)) << from;
        // At rest for the last second.
        for (std::size_t i = b.horn.size() - 48000; i < b.horn.size(); ++i) {
            ASSERT_EQ(b.horn[i], 2.5f);
            ASSERT_EQ(b.drum[i], restOutput(123.4f));
        }
        if (from == 2.0f) {
            // 6.7 Hz needs 6.7^2 x 0.9 / 6.7 = 6.03 turns to brake: at least 6 more turns.
            EXPECT_GE(wraps(b.horn), 6);
            EXPECT_LE(wraps(b.horn), 7);
        }
    }
}

TEST(StopAtAngle, AlreadyAtTheAngleGoesRoundOnceMore) {
    // Activated in Slow at phase 0 = stop angle 0, then Stop with stop mode on
    // in the very first block: the horn makes one whole turn before resting.
    Instance p;
    p.set("stopMode", 1);
    p.set("speed", 0);
    const Instance::Block b = p.runBlocks(10 * 48000, 256);
    EXPECT_EQ(wraps(b.horn), 1);
    EXPECT_EQ(wraps(b.drum), 1);
    EXPECT_EQ(b.horn.back(), 0.0f);
    EXPECT_EQ(b.drum.back(), 0.0f);

    Rotor r(rate, vortalix::hornDefaults);
    r.setStopMode(1.0f);
    r.setMode(SpeedMode::Stop);
    r.step();
    EXPECT_TRUE(r.stopping);
    EXPECT_EQ(r.stopSpeedCap, r.slowSpeed);
    EXPECT_EQ(r.stopDistance, 1.0 - r.currentSpeed / rate);
}

TEST(StopAtAngle, DistanceCoversTheBrakingNeed) {
    struct {
        SpeedMode from;
        float degrees;
    } cases[] = {{SpeedMode::Slow, 10},
                 {SpeedMode::Slow, 350},
                 {SpeedMode::Fast, 0},
                 {SpeedMode::Fast, 200}};
    for (auto c : cases) {
        Rotor r = hornStopping(c.from, c.degrees);
        const double start = r.stopDistance + r.currentSpeed / rate;  // before the first step
        const double braking = r.stopSpeedCap * r.stopSpeedCap * (r.brakeTime * 0.5) / r.fastSpeed;
        EXPECT_GE(start, braking);
        EXPECT_LT(start, braking + 1.0);
        // Distance and angle agree: the run ends on the stop angle.
        const double phase0 = r.phase - r.currentSpeed / rate;
        const double landing = start + phase0;
        EXPECT_NEAR(landing - std::floor(landing + 1e-9), r.stopAngle, 1e-9);
        runToRest(r);
        EXPECT_EQ(r.phase, r.stopAngle);
        EXPECT_EQ(r.currentSpeed, 0.0);
        EXPECT_EQ(r.step(), r.stopAngle);  // the ordinary ramp keeps it there
    }
}

TEST(StopAtAngle, SettersDuringARun) {
    // A new stop angle: same length of run, lands on the new angle.
    Rotor a = hornStopping(SpeedMode::Fast, 45);
    Rotor b = a;
    b.setStopAngle(300);
    EXPECT_EQ(runToRest(a), runToRest(b));
    EXPECT_EQ(b.phase, b.stopAngle);
    // ...and once at rest, a new angle does not move it.
    b.setStopAngle(10);
    EXPECT_NE(b.step(), b.stopAngle);

    // Stop mode switched off: the run goes on.
    Rotor c = hornStopping(SpeedMode::Slow, 270);
    c.setStopMode(0.0f);
    runToRest(c);
    EXPECT_EQ(c.phase, c.stopAngle);

    // Braking time raised: the speed drops onto the gentler curve at once.
    Rotor d = hornStopping(SpeedMode::Fast, 100, 20000);
    for (int i = 0; i < 30000 && d.stopping; ++i) d.step();  // well onto the curve
    ASSERT_TRUE(d.stopping);
    const double before = d.currentSpeed;
    d.setBrakeTime(6.0f);
    d.step();
    EXPECT_LT(d.currentSpeed, before * 0.7);
    EXPECT_NEAR(d.currentSpeed, std::sqrt(2.0 * d.fastSpeed / 6.0 * d.stopDistance), 1e-3);
    runToRest(d);
    EXPECT_EQ(d.phase, d.stopAngle);

    // Braking time lowered: the speed climbs no faster than the acceleration
    // ramp and never above the cap.
    Rotor e = hornStopping(SpeedMode::Fast, 100, 20000);
    for (int i = 0; i < 30000 && e.stopping; ++i) e.step();
    e.setBrakeTime(0.2f);
    const double ramp = e.fastSpeed / (rate * e.accelTime);
    double last = e.currentSpeed;
    while (e.stopping) {
        e.step();
        if (!e.stopping) break;
        ASSERT_LE(e.currentSpeed, last + ramp * (1 + 1e-12));
        ASSERT_LE(e.currentSpeed, e.stopSpeedCap);
        last = e.currentSpeed;
    }
    EXPECT_EQ(e.phase, e.stopAngle);
}

TEST(StopAtAngle, SlowerThanSlowSpeedItMaySpeedUpToSlowSpeed) {
    Rotor r(rate, vortalix::hornDefaults);
    r.setMode(SpeedMode::Stop);
    r.resetToTarget();
    r.setMode(SpeedMode::Slow);
    for (int i = 0; i < 100; ++i) r.step();  // spinning up, well below 0.8 Hz
    r.setStopMode(1.0f);
    r.setStopAngle(180);
    r.setMode(SpeedMode::Stop);
    r.step();
    ASSERT_TRUE(r.stopping);
    EXPECT_EQ(r.stopSpeedCap, r.slowSpeed);
    const double ramp = r.fastSpeed / (rate * r.accelTime);
    double last = r.currentSpeed;
    double top = 0;
    while (r.stopping) {
        r.step();
        if (!r.stopping) break;
        ASSERT_LE(r.currentSpeed - last, ramp * (1 + 1e-12));
        top = std::fmax(top, r.currentSpeed);
        last = r.currentSpeed;
    }
    EXPECT_GT(top, 0.5);
    EXPECT_LE(top, r.slowSpeed);
    EXPECT_EQ(r.phase, r.stopAngle);
}

TEST(StopAtAngle, CancelledOnlyWhenAnotherModeTakesEffect) {
    // A switch delay of at least a sample: the run continues until it passes.
    Rotor a = hornStopping(SpeedMode::Fast, 90);
    a.setSwitchDelay(0.01f);  // 480 samples
    a.setMode(SpeedMode::Slow);
    for (int i = 0; i < 480; ++i) {
        a.step();
        ASSERT_TRUE(a.stopping) << i;
    }
    a.step();
    EXPECT_FALSE(a.stopping);
    EXPECT_EQ(a.speedSwitch.inForce, SpeedMode::Slow);

    // A delay that rounds to no sample: cancelled on the next sample, and the
    // ordinary ramp resumes from the current speed.
    Rotor b = hornStopping(SpeedMode::Fast, 90);
    b.setSwitchDelay(0.4f / 48000.0f);
    b.setMode(SpeedMode::Slow);
    const double speed = b.currentSpeed;
    b.step();
    EXPECT_FALSE(b.stopping);
    EXPECT_EQ(b.currentSpeed, speed - b.fastSpeed / (rate * b.brakeTime));

    // Reset cancels it too.
    Rotor c = hornStopping(SpeedMode::Fast, 90);
    c.resetToTarget();
    EXPECT_FALSE(c.stopping);
    EXPECT_EQ(c.phase, c.stopAngle);

    // Stop mode turned on while already coasting in Stop: no run.
    Rotor d(rate, vortalix::hornDefaults);
    d.setMode(SpeedMode::Stop);
    d.step();
    d.setStopMode(1.0f);
    d.setStopAngle(90);
    while (d.currentSpeed > 0) {
        d.step();
        ASSERT_FALSE(d.stopping);
    }
    EXPECT_NE(d.phase, d.stopAngle);
}
