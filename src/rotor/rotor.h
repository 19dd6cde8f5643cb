// One motor-driven rotor of the cabinet (treble horn or bass drum). Knows
// nothing of LV2 or of the control ports: the parameter subsystem feeds its
// setters, and the host binding renders two of them per block.
//
// The reference is step(): one sample, each quotient a division, exactly as
// the model is defined. Everything else that advances a rotor (the block
// loops of block_loops.h, the two-rotor dispatch of render.cpp and its
// vector lanes in lanes.h) is a faster way to the same samples and must give
// step()'s output and state bit for bit, in every rounding mode. The tests
// hold them equal: random schedules and a table of state pairs, rendered in
// blocks and stepped one by one, rounding to nearest and in the directed modes.
//
// Units: speeds in Hz (turns per second), times in seconds, angles in turns [0, 1).
#pragma once

#include <cstdint>

#include "arithmetic.h"
#include "constants.h"
#include "speed_switch.h"

namespace vortalix {

// Construction defaults, as the single-precision values the control ports
// declare (the parameter table holds them).
struct RotorDefaults {
    float slowSpeed;
    float fastSpeed;
    float accelTime;
    float brakeTime;
};

struct Rotor {
    double sampleRate = 0;
    double slowSpeed = 0;
    double fastSpeed = 0;
    double accelTime = 0;
    double brakeTime = 0;
    double rampCurve = 0;
    double accelCoef = 0;
    double brakeCoef = 0;
    double stopAngle = 0;
    double phase = 0;
    double currentSpeed = 0;
    double stopSpeedCap = 0;
    double stopDistance = 0;
    // The selected mode, the one in force, and the switch delay between them.
    SpeedSwitch speedSwitch;
    bool stopMode = false;
    bool stopping = false;

    // Derived from the settings by the setters, so that a sample never has to.
    // They hold exactly the quotients the ramps are defined with.
    double accelStep = 0;       // fastSpeed / (sampleRate * accelTime)
    double brakeStep = 0;       // fastSpeed / (sampleRate * brakeTime)
    double twoDecel = 0;        // 2 x the run's deceleration fastSpeed / brakeTime, Hz per second
    double linearWeight = 1;    // 1 - rampCurve
    double rateReciprocal = 0;  // 1 / sampleRate, rounded to nearest

    Rotor() = default;
    Rotor(double sampleRate, const RotorDefaults& defaults);

    void setSlowSpeed(float x);
    void setFastSpeed(float x);
    void setAccelTime(float x);
    void setBrakeTime(float x);
    void setSwitchDelay(float x);
    void setRampCurve(float x);
    void setStopMode(float x);
    void setStopAngle(float degrees);
    void setMode(SpeedMode mode);
    void resetToTarget();

    // The reference: advances one sample and returns the new phase.
    double step();

    // No change due and no run: the rotor ramps toward its mode's speed or holds it.
    bool following() const { return !changeDue() && !stopping; }
    // In a stop-at-angle run with no change due.
    bool onlyStopping() const { return stopping && !changeDue(); }
    // speedSwitch.pending(), read field by field from the rotor: called on
    // the switch, GCC 12 for AArch64 keeps the switch's address in a
    // register of its own across a block's dispatch, an instruction more
    // per block.
    bool changeDue() const { return speedSwitch.target != speedSwitch.inForce; }
    double speedInForce() const { return speedSwitch.speedInForce(slowSpeed, fastSpeed); }

    // The ramp curve a setting gives (clamped to 0..1), and whether ramps
    // under a curve blend in the one-pole approach and so end by the snap;
    // the rules setRampCurve and every ramp follow.
    static constexpr double curveFor(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
    static constexpr bool blends(double curve) { return curve != 0.0; }

    // Stop-at-angle run: beginStop on the sample where Stop takes effect while
    // moving with stopMode set; stopSample on that and every later sample of
    // the run, endStop on the one where it arrives.
    void beginStop();
    void endStop();
    // Whether a run's every increment is below half a turn (its cap at most
    // half the sample rate), so that its phase wraps with one comparison.
    bool smallStopSteps() const { return stopSpeedCap <= 0.5 * sampleRate; }

    // One sample of each kind, on values a loop may keep in registers; the
    // definitions are in samples.h. Fused: each quotient by the sample rate
    // is taken through rateReciprocal (arithmetic.h), which gives the
    // division's result when rounding to nearest; step() is stepWith<false>.
    //
    // stepWith is out of line: a block loop takes it only for the sample on
    // which a change takes effect, and inlined it would widen the loop.
    template <bool Fused>
    __attribute__((noinline)) double stepWith();
    template <bool Fused>
    double perSample(double speed) const;
    template <bool Blended>
    double nextSpeed(double speed, double target) const;
    template <bool Fused, bool SmallSteps>
    bool stopSample(double& ph, double& speed, double& distance) const;
    template <bool Fused>
    void stopStep();

    // One rotor's block loops, in block_loops.h: runs of samples that share
    // one kind of step, each a tight loop.
    template <bool Fused>
    void renderWith(float* out, std::uint32_t frames);
    template <bool Fused>
    float* follow(float* out, const float* end);
    template <bool Rising, bool Fused>
    float* rampLinear(float* out, const float* end, double target);
    template <bool Rising, bool Fused>
    float* rampBlended(float* out, const float* end, double target);
    template <bool Fused>
    float* cruise(float* out, const float* end);
    template <bool Fused>
    float* runStop(float* out, const float* end);
    template <bool Fused, bool SmallSteps>
    float* runStopLoop(float* out, const float* end);

private:
    void updateSteps();
};

// Renders two independent rotors into their outputs for one block, frame by
// frame: first[i], then second[i], the samples of step() on each. Outputs may
// be the same buffer; each frame then holds the second rotor's value.
// `fused` tells whether the quotients may take the fused form
// (arithmetic.h): only when the caller's floating-point mode rounds to
// nearest and the core has a fused multiply-add (core_features.h).
inline void renderPair(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                       std::uint32_t frames, bool fused);

// renderPair with each quotient by the sample rate a division, as step()
// takes it; and with the fused form, the same quotients when rounding to
// nearest (arithmetic.h).
void renderPairDivided(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                       std::uint32_t frames);
void renderPairFused(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                     std::uint32_t frames);

// Decided here, where the caller's flag is known to be unused on a
// processor that always divides.
inline void renderPair(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                       std::uint32_t frames, bool fused) {
    if constexpr (fusedQuotients) {
        if (fused) return renderPairFused(first, firstOut, second, secondOut, frames);
    }
    renderPairDivided(first, firstOut, second, secondOut, frames);
}

// Host output value for a phase: rounded to single precision first, then scaled
// in single precision, so a phase just below 1 shows as exactly 10.
inline float scalePhase(double phase) { return static_cast<float>(phase) * outputPerTurn; }

}  // namespace vortalix
