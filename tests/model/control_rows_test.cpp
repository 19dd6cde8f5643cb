// The control comparison for any number of rows, as a table with a row more
// or fewer would have it: no bit changed, then each row's each bit alone.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "params/control_cache.h"

namespace {

template <std::size_t rows>
void checkRows() {
    float value[rows];
    const float* ports[rows];
    std::uint32_t last[rows];
    for (std::size_t r = 0; r < rows; ++r) {
        value[r] = 0.5f + static_cast<float>(r);
        ports[r] = &value[r];
        std::memcpy(&last[r], &value[r], sizeof last[r]);
    }
    EXPECT_FALSE(vortalix::anyBitsDiffer(ports, last)) << rows << " rows";
    for (std::size_t r = 0; r < rows; ++r)
        for (int b = 0; b < 32; ++b) {
            last[r] ^= 1u << b;
            EXPECT_TRUE(vortalix::anyBitsDiffer(ports, last))
                << rows << " rows, row " << r << " bit " << b;
            last[r] ^= 1u << b;
        }
}

template <std::size_t... n>
void checkEveryCount(std::index_sequence<n...>) {
    (checkRows<n + 1>(), ...);
}

}  // namespace

TEST(ChangeDetection, ComparesAnyNumberOfRows) {
    checkEveryCount(std::make_index_sequence<vortalix::parameterCount + 4>{});
}
