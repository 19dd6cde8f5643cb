// Block rendering: one rotor's entry, and the dispatch that renders the two
// rotors of a block, in call order from renderPair down. A block's dispatch
// is its fixed cost, so the usual block (both rotors cruising) is one loop
// inlined into renderPair, and every other case goes out of line; the
// inline and noinline marks below are what keep that so. The per-block
// figures of scripts/bench-callgrind.sh and scripts/bench-arm.sh (the
// same frames in blocks of 16 and of 256) are what shows a mark misplaced.
#include <cstdint>

#include "arithmetic.h"
#include "block_loops.h"
#include "lanes.h"
#include "rotor.h"

namespace vortalix {

template <bool Fused>
inline __attribute__((always_inline)) void renderPairWith(Rotor& first, float* firstOut,
                                                          Rotor& second, float* secondOut,
                                                          std::uint32_t frames);
template <bool Fused>
__attribute__((noinline)) void followPair(Rotor& first, float* firstOut, Rotor& second,
                                          float* secondOut, std::uint32_t frames, double targetA,
                                          double targetB);
template <bool Fused>
__attribute__((noinline)) void followEach(Rotor& first, float* firstOut, Rotor& second,
                                          float* secondOut, std::uint32_t from,
                                          std::uint32_t frames);
template <bool Fused>
__attribute__((noinline)) void renderPairRest(Rotor& first, float* firstOut, Rotor& second,
                                              float* secondOut, std::uint32_t frames);
template <bool Fused, bool SmallSteps>
inline __attribute__((always_inline)) std::uint32_t stopPair(Rotor& first, float* firstOut,
                                                             Rotor& second, float* secondOut,
                                                             std::uint32_t frames);

void renderPairDivided(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                       std::uint32_t frames) {
    renderPairWith<false>(first, firstOut, second, secondOut, frames);
}

void renderPairFused(Rotor& first, float* firstOut, Rotor& second, float* secondOut,
                     std::uint32_t frames) {
    renderPairWith<true>(first, firstOut, second, secondOut, frames);
}

// Inlined into renderPair. Everything but the cruising pair goes out of
// line, so this block saves no registers.
template <bool Fused>
inline __attribute__((always_inline)) void renderPairWith(Rotor& first, float* firstOut,
                                                          Rotor& second, float* secondOut,
                                                          std::uint32_t frames) {
    if (!(first.following() && second.following())) {
        renderPairRest<Fused>(first, firstOut, second, secondOut, frames);
        return;
    }
    const double targetA = first.speedInForce();
    const double targetB = second.speedInForce();
    if (first.currentSpeed == targetA && second.currentSpeed == targetB) {
        const double incA = first.perSample<Fused>(first.currentSpeed);
        const double incB = second.perSample<Fused>(second.currentSpeed);
        if (incA < 1.0 && incB < 1.0) {
            double a = first.phase;
            double b = second.phase;
#pragma GCC unroll 4
            for (std::uint32_t i = 0; i < frames; ++i) {
                firstOut[i] = scalePhase(a = advanceBelowOne(a, incA));
                secondOut[i] = scalePhase(b = advanceBelowOne(b, incB));
            }
            first.phase = a;
            second.phase = b;
            return;
        }
    }
    followPair<Fused>(first, firstOut, second, secondOut, frames, targetA, targetB);
}

// Both rotors following their modes, toward the given target speeds: a ramp
// pair while both ramp the same way (lanes.h), then each takes the rest in
// one go. A leaf but for the tail call to the rest: a block spent in the
// ramp pair saves no registers.
template <bool Fused>
__attribute__((noinline)) void followPair(Rotor& first, float* firstOut, Rotor& second,
                                          float* secondOut, std::uint32_t frames, double targetA,
                                          double targetB) {
    std::uint32_t done = 0;
    const RampPairChoice pair = rampPairChoice(first, second, targetA, targetB);
    if (pair.fits) {
        if (pair.blended) {
            done = pair.rising ? rampPair<true, true, Fused>(first, firstOut, second, secondOut,
                                                             frames, targetA, targetB)
                               : rampPair<false, true, Fused>(first, firstOut, second, secondOut,
                                                              frames, targetA, targetB);
        } else {
            done = pair.rising ? rampPair<true, false, Fused>(first, firstOut, second, secondOut,
                                                              frames, targetA, targetB)
                               : rampPair<false, false, Fused>(first, firstOut, second, secondOut,
                                                               frames, targetA, targetB);
        }
        if (done == frames) return;
    }
    followEach<Fused>(first, firstOut, second, secondOut, done, frames);
}

// Independent, so each may take the rest of its block in turn; with one
// shared buffer the second still writes last.
template <bool Fused>
__attribute__((noinline)) void followEach(Rotor& first, float* firstOut, Rotor& second,
                                          float* secondOut, std::uint32_t from,
                                          std::uint32_t frames) {
    first.follow<Fused>(firstOut + from, firstOut + frames);
    second.follow<Fused>(secondOut + from, secondOut + frames);
}

// At least one rotor not following its mode (a change due, or a stop run).
template <bool Fused>
__attribute__((noinline)) void renderPairRest(Rotor& first, float* firstOut, Rotor& second,
                                              float* secondOut, std::uint32_t frames) {
    std::uint32_t done = 0;
    if (first.onlyStopping() && second.onlyStopping()) {
        done = first.smallStopSteps() && second.smallStopSteps()
                   ? stopPair<Fused, true>(first, firstOut, second, secondOut, frames)
                   : stopPair<Fused, false>(first, firstOut, second, secondOut, frames);
        if (done == frames) return;
        // Both runs ended on one frame: both follow their modes from there.
        if (first.following() && second.following()) {
            followEach<Fused>(first, firstOut, second, secondOut, done, frames);
            return;
        }
    }
    first.renderWith<Fused>(firstOut + done, frames - done);
    second.renderWith<Fused>(secondOut + done, frames - done);
}

// Both rotors in a stop-at-angle run: one loop, until either run ends (that
// frame included) or the frames run out; returns the frames done. With small
// steps, the loop goes in the lanes where there are any (lanes.h).
template <bool Fused, bool SmallSteps>
inline __attribute__((always_inline)) std::uint32_t stopPair(Rotor& first, float* firstOut,
                                                             Rotor& second, float* secondOut,
                                                             std::uint32_t frames) {
    std::uint32_t done = 0;
    // Each run's phase, speed and distance left, as the loop's registers.
    double pa = first.phase;
    double va = first.currentSpeed;
    double da = first.stopDistance;
    double pb = second.phase;
    double vb = second.currentSpeed;
    double db = second.stopDistance;
    bool goingA = true;
    bool goingB = true;
    if constexpr (SmallSteps && stopPairLanes) {
        done = stopPairInLanes<Fused>(first, firstOut, second, secondOut, frames, pa, va, da, pb,
                                      vb, db, goingA, goingB);
    } else {
        for (; done < frames; ++done) {
            goingA = first.stopSample<Fused, SmallSteps>(pa, va, da);
            goingB = second.stopSample<Fused, SmallSteps>(pb, vb, db);
            if (__builtin_expect(!(goingA & goingB), 0)) break;
            firstOut[done] = scalePhase(pa);
            secondOut[done] = scalePhase(pb);
        }
    }
    first.phase = pa, first.currentSpeed = va, first.stopDistance = da;
    second.phase = pb, second.currentSpeed = vb, second.stopDistance = db;
    if (done < frames) {
        // One run ended on this frame; finish the frame, then go on alone.
        if (!goingA) first.endStop();
        if (!goingB) second.endStop();
        firstOut[done] = scalePhase(first.phase);
        secondOut[done] = scalePhase(second.phase);
        ++done;
    }
    return done;
}

}  // namespace vortalix
