// The control ports as the plugin reads them: each row's port, the value it
// last applied, and the raw bits it last looked at, so that a block whose
// controls are unchanged costs one comparison. Change detection (the cache,
// the comparison and the walk) is all here; the rules a value is applied by
// are in control_rules.h, the setters in setters.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "parameter_table.h"
#include "setters.h"

namespace vortalix {

struct ControlCache {
    // Each control port, or `unconnected` where the host connected none.
    const float* controls[parameterCount];
    float lastValue[parameterCount] = {};
    bool seen[parameterCount] = {};
    // Raw bits of the value each row last looked at (noBits after forget).
    // The same bits again cannot change anything, so the walk skips them.
    // noBits is a NaN, which a row ignores anyway: a port holding it, or the
    // unconnected sentinel that holds it, leaves everything as it is.
    static constexpr std::uint32_t noBits = ~std::uint32_t{0};
    std::uint32_t lastBits[parameterCount];
    float unconnected;

    ControlCache();
    // The port pointers may point into the cache.
    ControlCache(const ControlCache&) = delete;
    ControlCache& operator=(const ControlCache&) = delete;

    // Row r's port; null disconnects it.
    void connect(std::size_t r, const float* data) {
        controls[r] = data != nullptr ? data : &unconnected;
    }
    // No row has applied a value: the next apply applies every connected one.
    void forget();
    // Calls the setter of every row whose clamped value is new since forget.
    void apply(Cabinet& cabinet) {
        if (changed()) applyChanged(cabinet);
    }
    // Whether any row's bits differ from the last seen: most blocks change
    // nothing, so all rows are compared in one go, with one branch.
    bool changed() const;
    // The walk row by row, once some row's bits differ from the last seen.
    void applyChanged(Cabinet& cabinet);

private:
    // One row of that walk, for a value whose bits differ from the last seen.
    void applyRow(std::size_t r, std::uint32_t bits, Cabinet& cabinet);
};

inline bool ControlCache::changed() const {
    static_assert(parameterCount == 14, "the lanes below hold 14 rows");
#if defined(__aarch64__)
    // Four vectors of rows, each port's value loaded straight into its lane.
    const float* const* c = controls;
    float32x4_t a = vld1q_dup_f32(c[0]);
    a = vld1q_lane_f32(c[1], a, 1);
    a = vld1q_lane_f32(c[2], a, 2);
    a = vld1q_lane_f32(c[3], a, 3);
    float32x4_t b = vld1q_dup_f32(c[4]);
    b = vld1q_lane_f32(c[5], b, 1);
    b = vld1q_lane_f32(c[6], b, 2);
    b = vld1q_lane_f32(c[7], b, 3);
    float32x4_t d = vld1q_dup_f32(c[8]);
    d = vld1q_lane_f32(c[9], d, 1);
    d = vld1q_lane_f32(c[10], d, 2);
    d = vld1q_lane_f32(c[11], d, 3);
    float32x2_t e = vld1_dup_f32(c[12]);
    e = vld1_lane_f32(c[13], e, 1);
    const uint32x4_t diff =
        vorrq_u32(vorrq_u32(veorq_u32(vreinterpretq_u32_f32(a), vld1q_u32(lastBits)),
                            veorq_u32(vreinterpretq_u32_f32(b), vld1q_u32(lastBits + 4))),
                  veorq_u32(vreinterpretq_u32_f32(d), vld1q_u32(lastBits + 8)));
    const uint32x2_t all = vorr_u32(vorr_u32(vget_low_u32(diff), vget_high_u32(diff)),
                                    veor_u32(vreinterpret_u32_f32(e), vld1_u32(lastBits + 12)));
    return vget_lane_u64(vreinterpret_u64_u32(all), 0) != 0;
#else
    // The same fold of every row's bits ^ lastBits, one row at a time.
    std::uint32_t diff = 0;
#pragma GCC unroll 14
    for (std::size_t r = 0; r < parameterCount; ++r) {
        std::uint32_t bits;
        std::memcpy(&bits, controls[r], sizeof bits);
        diff |= bits ^ lastBits[r];
    }
    return diff != 0;
#endif
}

}  // namespace vortalix
