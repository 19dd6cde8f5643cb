// What the rotor tests share: the rate, a horn at its defaults, stepping to a
// speed, and the rounding modes in which every fast path must give the
// reference's samples.
#pragma once

#include <cfenv>

#include "params/setters.h"
#include "rotor/core_features.h"
#include "rotor/rotor.h"

namespace rotortest {

// Whether this core may take the fused quotients, as the plugin asks it.
inline const bool coreFuses = vortalix::coreHasFusedMultiplyAdd();

inline constexpr double rate = 48000.0;

inline vortalix::Rotor horn() { return {rate, vortalix::hornDefaults}; }

// Steps until the speed settles on `target`; returns the number of samples taken.
inline long samplesToReach(vortalix::Rotor& r, double target, long limit = 10'000'000) {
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
inline constexpr Rounding roundings[] = {{FE_TONEAREST, "to nearest"},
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

}  // namespace rotortest
