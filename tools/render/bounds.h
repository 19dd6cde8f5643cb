// The lowest and highest of many values, for the loops that scan every frame.
#pragma once

#include <cstddef>

namespace render {

// The lowest and highest of value(k) for k < n, n > 0, none of them NaN. In
// as many lanes as a 16-byte vector holds, which the compiler makes one
// vector register, so that no compare waits on the one before; of numbers,
// min and max pick the same one in any order. The compares are those of the
// processor's min and max, which std::min and std::max's argument order
// would cost a copy each.
template <class T, class Value>
void boundsOf(std::size_t n, Value value, T& lo, T& hi) {
    constexpr std::size_t lanes = 16 / sizeof(T);
    const auto low = [](T a, T b) { return a < b ? a : b; };
    const auto high = [](T a, T b) { return a > b ? a : b; };
    T l = value(0);
    T h = l;
    std::size_t k = 0;
    if (n >= lanes) {
        T ls[lanes];
        T hs[lanes];
        for (std::size_t j = 0; j < lanes; ++j) ls[j] = hs[j] = value(j);
        for (k = lanes; k + lanes <= n; k += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) {
                const T v = value(k + j);
                ls[j] = low(ls[j], v);
                hs[j] = high(hs[j], v);
            }
        }
        l = ls[0];
        h = hs[0];
        for (std::size_t j = 1; j < lanes; ++j) {
            l = low(l, ls[j]);
            h = high(h, hs[j]);
        }
    }
    for (; k < n; ++k) {
        const T v = value(k);
        l = low(l, v);
        h = high(h, v);
    }
    lo = l;
    hi = h;
}

}  // namespace render
