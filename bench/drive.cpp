// Runs one regime for a number of frames in blocks of a given size, and
// nothing else: the program that instruction counting measures.
// Usage: vortalix-drive REGIME FRAMES BLOCK
//   VORTALIX_DRIVE_FTZ=1  run with flush-to-zero already set, as some hosts do
//   VORTALIX_DRIVE_BASE=1 print where the module is loaded, for attributing
//                         instruction addresses to its functions
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_host.h"
#include "host/float_mode.h"

namespace {

// A whole decimal number, or -1 for anything else.
long count(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    return end == text || *end != '\0' || errno != 0 ? -1 : n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s REGIME FRAMES BLOCK\n", argv[0]);
        return 2;
    }
    const bench::Regime all[] = {bench::Regime::SteadySlow, bench::Regime::SteadyFast,
                                 bench::Regime::LinearRamp, bench::Regime::BlendedRamp,
                                 bench::Regime::StopAtAngle};
    const bench::Regime* regime = nullptr;
    for (const auto& r : all)
        if (std::strcmp(argv[1], bench::regimeName(r)) == 0) regime = &r;
    const long frames = count(argv[2]);
    const long block = count(argv[3]);
    if (regime == nullptr || frames < 0 || block < 1 || block > 65536) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    bench::Host host(48000.0, static_cast<std::uint32_t>(block));
    host.start(*regime);
    if (static_cast<double>(frames) > bench::Host::windowSeconds() * 48000.0) {
        std::fprintf(stderr, "%s: at most %g s of audio stay in one regime\n", argv[0],
                     bench::Host::windowSeconds());
        return 2;
    }
    if (const char* f = std::getenv("VORTALIX_DRIVE_FTZ");
        f != nullptr && std::strcmp(f, "1") == 0) {
        vortalix::writeFloatControl(vortalix::readFloatControl() | vortalix::flushToZeroBits);
    }
    if (const char* b = std::getenv("VORTALIX_DRIVE_BASE");
        b != nullptr && std::strcmp(b, "1") == 0) {
        std::fprintf(stderr, "module-base %p\n", host.moduleBase());
    }
    for (long done = 0; done < frames; done += block) {
        host.run(static_cast<std::uint32_t>(frames - done < block ? frames - done : block));
    }
    std::printf("%.9g\n", static_cast<double>(host.horn()[0]));
    return 0;
}
