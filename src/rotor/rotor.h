// One motor-driven rotor of the cabinet (treble horn or bass drum), advanced one
// sample at a time. Knows nothing of LV2: the host binding owns two of these and
// the parameter table feeds their setters.
//
// Units: speeds in Hz (turns per second), times in seconds, angles in turns [0, 1).
#pragma once

#include <cmath>
#include <cstdint>

namespace vortalix {

// Whether speed / sampleRate is taken as a multiply by the reciprocal and two
// fused corrections, which give the correctly rounded quotient when rounding
// to nearest, at a fraction of the divider's latency: the double divider of
// the small Arm cores is not pipelined. Every AArch64 core has a fused
// multiply-add; x86_64's baseline has none, so it divides.
#if defined(__aarch64__)
inline constexpr bool fusedQuotients = true;
#else
inline constexpr bool fusedQuotients = false;
#endif

// a / rate, for y the reciprocal of rate rounded to nearest. Fused: q = a * y
// is within an ulp of the quotient, the remainder a - q * rate is exact in one
// fused operation, and q + remainder * y rounded once is the correctly rounded
// quotient (Markstein's theorem), when rounding to nearest.
template <bool Fused>
inline double quotient(double a, double rate, double y) {
    if constexpr (Fused && fusedQuotients) {
        const double q = a * y;
        return std::fma(std::fma(-q, rate, a), y, q);
    } else {
        return a / rate;
    }
}

// 1 / rate rounded to nearest, whatever rounding mode the caller is in.
double nearestReciprocal(double rate);

enum class SpeedMode : std::int32_t { Stop = 0, Slow = 1, Fast = 2 };

// Construction defaults, as the single-precision values the control ports declare.
struct RotorDefaults {
    float slowSpeed;
    float fastSpeed;
    float accelTime;
    float brakeTime;
};

inline constexpr RotorDefaults hornDefaults{0.8f, 6.7f, 1.2f, 1.8f};
inline constexpr RotorDefaults drumDefaults{0.67f, 5.7f, 6.0f, 7.0f};

struct Rotor {
    double sampleRate = 0;
    double slowSpeed = 0;
    double fastSpeed = 0;
    double accelTime = 0;
    double brakeTime = 0;
    double switchDelay = 0;
    double rampCurve = 0;
    double accelCoef = 0;
    double brakeCoef = 0;
    double stopAngle = 0;
    double phase = 0;
    double currentSpeed = 0;
    double stopSpeedCap = 0;
    double stopDistance = 0;
    std::int64_t delayCounter = 0;
    SpeedMode targetMode = SpeedMode::Slow;
    SpeedMode currentMode = SpeedMode::Slow;
    bool stopMode = false;
    bool stopping = false;

    // Derived from the settings by the setters, so that a sample never has to.
    // They hold exactly the quotients the ramps are defined with.
    double accelStep = 0;       // fastSpeed / (sampleRate * accelTime)
    double brakeStep = 0;       // fastSpeed / (sampleRate * brakeTime)
    double twoDecel = 0;        // 2 x the run's deceleration fastSpeed / brakeTime, Hz per second
    double linearWeight = 1;    // 1 - rampCurve
    double rateReciprocal = 0;  // 1 / sampleRate, rounded to nearest
    // Whether samples are computed rounding to nearest, the one mode in which
    // the fused quotient is the division's; the host binding sets it for
    // each block from the caller's control word.
    bool roundsToNearest = true;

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

    // Advances one sample and returns the new phase.
    double step();

    // Advances `frames` samples and writes each new phase as a 0-10 output
    // value; the same samples as calling step() that many times.
    void render(float* out, std::uint32_t frames);

    // Nothing due, no run, at the speed of the mode in force: every sample
    // adds the same increment.
    bool cruising() const { return following() && currentSpeed == speedFor(currentMode); }
    // No change due and no run: the rotor ramps toward its mode's speed or holds it.
    bool following() const { return targetMode == currentMode && !stopping; }
    // In a stop-at-angle run with no change due.
    bool onlyStopping() const { return stopping && targetMode == currentMode; }

    // Stop-at-angle run: beginStop on the sample where Stop takes effect while
    // moving with stopMode set, then stopStep on that and every later sample
    // of the run.
    void beginStop();

    double speedFor(SpeedMode mode) const;

private:
    friend void renderPair(Rotor&, float*, Rotor&, float*, std::uint32_t);
    // Every sample-rate quotient below goes through the one chosen per call
    // (Fused: the reciprocal; otherwise the division).
    template <bool Fused>
    static void renderPairWith(Rotor&, float*, Rotor&, float*, std::uint32_t);
    template <bool Fused>
    static void renderPairRest(Rotor&, float*, Rotor&, float*, std::uint32_t);
    template <bool Fused>
    static void followPair(Rotor&, float*, Rotor&, float*, std::uint32_t, double, double);
    template <bool Fused>
    static void followEach(Rotor&, float*, Rotor&, float*, std::uint32_t, std::uint32_t);
    template <bool Fused>
    double stepWith();
    template <bool Fused>
    void renderWith(float* out, std::uint32_t frames);
    template <bool Fused>
    double perSample(double speed) const;
    void updateSteps();
    template <bool Blended>
    double nextSpeed(double speed, double target) const;
    template <bool Fused, bool SmallSteps>
    bool stopSample(double& ph, double& speed, double& distance) const;
    bool smallStopSteps() const { return stopSpeedCap <= 0.5 * sampleRate; }
    template <bool Fused, bool SmallSteps>
    static std::uint32_t stopPair(Rotor&, float*, Rotor&, float*, std::uint32_t);
    template <bool Rising, bool Blended, bool Fused>
    static std::uint32_t rampPair(Rotor&, float*, Rotor&, float*, std::uint32_t, double, double);
    template <bool Fused>
    void stopStep();
    void endStop();
    template <bool Rising, bool Fused>
    float* rampLinear(float* out, float* end, double target);
    template <bool Rising, bool Fused>
    float* rampBlended(float* out, float* end, double target);
    template <bool Fused>
    float* follow(float* out, float* end);
    template <bool Fused>
    float* cruise(float* out, float* end);
    template <bool Fused>
    float* runStop(float* out, float* end);
    template <bool Fused, bool SmallSteps>
    float* runStopWith(float* out, float* end);
};

// Renders two independent rotors into their outputs for one block, frame by
// frame: first[i], then second[i]. Outputs may be the same buffer; each frame
// then holds the second rotor's value. When both cruise, or both are in a
// stop-at-angle run, one loop carries both, so that their dependency chains
// (an addition; a square root and a division) overlap.
void renderPair(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                std::uint32_t frames);

// Host output value for a phase: rounded to single precision first, then scaled
// in single precision, so a phase just below 1 shows as exactly 10.
inline float scalePhase(double phase) { return static_cast<float>(phase) * 10.0f; }

}  // namespace vortalix
