// The control ports as the plugin reads them: each row's port, the value it
// last applied, and the raw bits it last looked at, so that a block whose
// controls are unchanged costs one comparison. Change detection (the cache,
// the comparison and the walk) is all here; the rules a value is applied by
// are in control_rules.h, the setters in setters.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// anyBitsDiffer: whether any of `rows` ports holds bits other than its entry
// of `last`, every row folded into one value so that the caller branches once.
#if defined(__aarch64__)
// Vectors of four rows, then a pair, each port's value loaded straight into
// its lane; an odd last row fills both lanes of a pair.
inline uint32x4_t quadBitsDiffer(const float* const* c, const std::uint32_t* last) {
    float32x4_t v = vld1q_dup_f32(c[0]);
    v = vld1q_lane_f32(c[1], v, 1);
    v = vld1q_lane_f32(c[2], v, 2);
    v = vld1q_lane_f32(c[3], v, 3);
    return veorq_u32(vreinterpretq_u32_f32(v), vld1q_u32(last));
}

inline uint32x2_t pairBitsDiffer(const float* const* c, const std::uint32_t* last) {
    const float32x2_t v = vld1_lane_f32(c[1], vld1_dup_f32(c[0]), 1);
    return veor_u32(vreinterpret_u32_f32(v), vld1_u32(last));
}

inline uint32x2_t oneBitsDiffer(const float* c, const std::uint32_t* last) {
    return veor_u32(vreinterpret_u32_f32(vld1_dup_f32(c)), vld1_dup_u32(last));
}

template <std::size_t rows, std::size_t... quad, std::size_t... pair>
inline bool bitsDifferIn(const float* const* ports, const std::uint32_t* last,
                         std::index_sequence<quad...>, std::index_sequence<pair...>) {
    constexpr std::size_t quads = rows / 4 * 4;
    uint32x4_t diff = vdupq_n_u32(0);
    ((diff = vorrq_u32(diff, quadBitsDiffer(ports + 4 * quad, last + 4 * quad))), ...);
    uint32x2_t all = vorr_u32(vget_low_u32(diff), vget_high_u32(diff));
    ((all = vorr_u32(all, pairBitsDiffer(ports + quads + 2 * pair, last + quads + 2 * pair))), ...);
    if constexpr (rows % 2 != 0)
        all = vorr_u32(all, oneBitsDiffer(ports[rows - 1], last + rows - 1));
    return vget_lane_u64(vreinterpret_u64_u32(all), 0) != 0;
}

template <std::size_t rows>
inline bool anyBitsDiffer(const float* const (&ports)[rows], const std::uint32_t (&last)[rows]) {
    return bitsDifferIn<rows>(ports, last, std::make_index_sequence<rows / 4>{},
                              std::make_index_sequence<rows % 4 / 2>{});
}
#else
// The same fold, one row at a time.
inline std::uint32_t rowBitsDiffer(const float* port, std::uint32_t last) {
    std::uint32_t bits;
    std::memcpy(&bits, port, sizeof bits);
    return bits ^ last;
}

template <std::size_t... row>
inline bool bitsDifferIn(const float* const* ports, const std::uint32_t* last,
                         std::index_sequence<row...>) {
    return (std::uint32_t{0} | ... | rowBitsDiffer(ports[row], last[row])) != 0;
}

template <std::size_t rows>
inline bool anyBitsDiffer(const float* const (&ports)[rows], const std::uint32_t (&last)[rows]) {
    return bitsDifferIn(ports, last, std::make_index_sequence<rows>{});
}
#endif

inline bool ControlCache::changed() const { return anyBitsDiffer(controls, lastBits); }

}  // namespace vortalix
