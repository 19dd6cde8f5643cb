// Time per frame of the built module in each regime and block size, at 48 kHz.
// Every regime is restarted before it would leave its state, outside the timing.
#include <benchmark/benchmark.h>

#include "bench_host.h"

namespace {

constexpr double rate = 48000.0;

void perFrame(benchmark::State& state, bench::Regime regime) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    bench::Host host(rate, block);
    host.start(regime);
    // Restart well inside the window in which the regime holds.
    const auto window = static_cast<std::uint64_t>(rate * 1.0);
    std::uint64_t done = 0;
    for ([[maybe_unused]] auto _ : state) {
        host.run(block);
        benchmark::DoNotOptimize(host.horn()[block - 1]);
        done += block;
        if (done >= window) {
            state.PauseTiming();
            host.start(regime);
            done = 0;
            state.ResumeTiming();
        }
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    // Shown with an SI prefix: "21.5n" is 21.5 ns per frame.
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void blocks(benchmark::internal::Benchmark* b) {
    for (int n : {1, 16, 256, 4096}) b->Arg(n);
}

}  // namespace

BENCHMARK_CAPTURE(perFrame, steady_slow, bench::Regime::SteadySlow)->Apply(blocks);
BENCHMARK_CAPTURE(perFrame, steady_fast, bench::Regime::SteadyFast)->Apply(blocks);
BENCHMARK_CAPTURE(perFrame, linear_ramp, bench::Regime::LinearRamp)->Apply(blocks);
BENCHMARK_CAPTURE(perFrame, blended_ramp, bench::Regime::BlendedRamp)->Apply(blocks);
BENCHMARK_CAPTURE(perFrame, stop_at_angle, bench::Regime::StopAtAngle)->Apply(blocks);

BENCHMARK_MAIN();
