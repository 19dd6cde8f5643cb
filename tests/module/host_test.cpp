// The plugin as a host sees it: descriptor, lifecycle, block shape and
// floating-point mode, through the built module only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "float_control.h"
#include "loaded_plugin.h"

using testhost::Instance;
using testhost::steadyStream;

namespace {

// The plugin calls exp only from its acceleration and braking setters. This
// executable exports its own exp, which the module binds to, so a test can see
// the floating-point state those setters run under.
struct ExpProbe {
    int calls = 0;
    std::uint64_t control = 0;
    bool flushed = false;
} expProbe;

}  // namespace

extern "C" double exp(double x) {
    using Fn = double (*)(double);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "exp"));
    ++expProbe.calls;
    expProbe.control = testhost::readControl() & testhost::modeBits;
    // Volatile operands: the halving of the smallest normal must happen at run
    // time, under whatever mode is in force.
    volatile double tiny = std::numeric_limits<double>::min();
    volatile double half = 0.5;
    const double r = tiny * half;
    expProbe.flushed = (r == 0.0);
    return real(x);
}

TEST(Descriptor, IndexZeroIsTheOnePluginAndStable) {
    const LV2_Descriptor* d = testhost::descriptor();
    ASSERT_NE(d, nullptr);
    const std::string uri = d->URI;
    EXPECT_EQ(uri.rfind("https://", 0), 0u) << uri;
    const std::string suffix = testhost::module().uriSuffix;
    ASSERT_GT(uri.size(), suffix.size());
    EXPECT_EQ(uri.substr(uri.size() - suffix.size()), suffix);

    void* lib = dlopen(testhost::modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
    EXPECT_EQ(entry(0), d);
    EXPECT_EQ(entry(0), entry(0));
    EXPECT_EQ(entry(1), nullptr);
    EXPECT_EQ(entry(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/worker#interface"), nullptr);
    dlclose(lib);
}

TEST(Instantiate, RatesThatCannotDriveTheRotorsGiveNoInstance) {
    const LV2_Descriptor* d = testhost::descriptor();
    const double bad[] = {0.0,
                          -0.0,
                          -48000.0,
                          std::nan(""),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300 /* infinite as f32 */,
                          1e-50 /* zero as f32 */,
                          1e-40 /* denormal as f32 */,
                          3.4e38 /* far above the rate the ramps still register at */};
    for (double rate : bad) {
        EXPECT_EQ(d->instantiate(d, rate, testhost::bundleDir().c_str(), nullptr), nullptr) << rate;
    }
    for (double rate : {1.0, 22050.0, 44100.0, 48000.0, 192000.0, 1e9}) {
        LV2_Handle h = d->instantiate(d, rate, testhost::bundleDir().c_str(), nullptr);
        ASSERT_NE(h, nullptr) << rate;
        d->cleanup(h);
    }
    d->cleanup(nullptr);  // ignored
}

TEST(Lifecycle, EveryOrderTheHostMayUse) {
    const LV2_Descriptor* d = testhost::descriptor();
    // Created, then gone without ever running.
    LV2_Handle h = d->instantiate(d, 48000.0, testhost::bundleDir().c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    d->cleanup(h);
    // Activate with nothing connected, deactivate, reactivate, clean up.
    h = d->instantiate(d, 48000.0, testhost::bundleDir().c_str(), nullptr);
    d->activate(h);
    d->deactivate(h);
    d->activate(h);
    d->deactivate(h);
    d->cleanup(h);
}

TEST(Run, DefaultsTurnBothRotorsAtTheirSlowSpeeds) {
    Instance p;
    // Long enough for both rotors to wrap from near 10 back to near 0.
    const std::uint32_t n = 80000;
    Instance::Block b = p.run(n);
    const auto horn = steadyStream(0.8f, 48000.0, n);
    const auto drum = steadyStream(0.67f, 48000.0, n);
    ASSERT_EQ(b.horn, horn);
    ASSERT_EQ(b.drum, drum);
    EXPECT_FLOAT_EQ(b.horn[0], 0.8f / 48000.0f * 10.0f);  // one step above 0
    // 0.8 as f32 is a hair above 0.8, so the horn completes its turn on frame 59999.
    EXPECT_GT(b.horn[59998], 9.99f);
    EXPECT_LT(b.horn[59999], 0.01f);
}

TEST(Run, BlockSizesDoNotChangeTheStream) {
    const std::uint32_t total = 20000;
    Instance whole;
    whole.set("speed", 2.0f);  // ramping: block boundaries matter most there
    const Instance::Block ref = whole.run(total);
    for (std::uint32_t block : {1u, 7u, 64u, 255u, 4096u}) {
        Instance p;
        p.set("speed", 2.0f);
        const Instance::Block got = p.runBlocks(total, block);
        EXPECT_EQ(got.horn, ref.horn) << block;
        EXPECT_EQ(got.drum, ref.drum) << block;
    }
}

TEST(Run, EmptyBlockAndUnconnectedOutputWriteAndAdvanceNothing) {
    Instance p;
    EXPECT_EQ(p.run(0).horn.size(), 0u);
    float guard[4] = {-1, -1, -1, -1};
    p.connect(0, guard);
    p.connect(1, guard + 2);
    p.runRaw(0);
    EXPECT_EQ(guard[0], -1.0f);
    EXPECT_EQ(guard[2], -1.0f);

    float horn[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    p.connect(0, horn);
    p.connect(1, nullptr);
    p.runRaw(8);
    for (float v : horn) EXPECT_EQ(v, -1.0f);
    p.connect(testhost::portCount, horn);  // no such port
    p.connect(999, horn);                  // no such port
    // Nothing above advanced the rotors: the stream starts from the beginning.
    EXPECT_EQ(p.run(100).horn, steadyStream(0.8f, 48000.0, 100));
}

TEST(Run, BothOutputsOnOneBufferHoldTheDrum) {
    Instance p;
    std::vector<float> shared(512);
    p.connect(0, shared.data());
    p.connect(1, shared.data());
    p.runRaw(512);
    EXPECT_EQ(shared, steadyStream(0.67f, 48000.0, 512));
}

TEST(Run, ReactivationStartsOver) {
    Instance p;
    p.run(1000);
    p.deactivate();
    p.activate();
    EXPECT_EQ(p.run(100).horn, steadyStream(0.8f, 48000.0, 100));
}

TEST(FloatMode, RunRestoresTheCallersExactControlWord) {
    Instance p;
    const std::uint64_t before = testhost::readControl();
    // A caller's own non-default mode (round toward zero) must survive as well.
    const std::uint64_t custom = before | testhost::roundTowardZeroBits;
    testhost::writeControl(custom);
    p.set("hornAccel", 2.0f);
    p.run(64);
    EXPECT_EQ(testhost::readControl(), custom);
    testhost::writeControl(before);
    p.run(64);
    EXPECT_EQ(testhost::readControl(), before);
}

TEST(FloatMode, HostThatAlreadyFlushesKeepsItsWord) {
    if (testhost::flushToZeroBits == 0)
        GTEST_SKIP() << "no flush-to-zero control on this processor";
    Instance p;
    const std::uint64_t before = testhost::readControl();
    for (std::uint64_t rounding : {std::uint64_t{0}, testhost::roundTowardZeroBits}) {
        const std::uint64_t host = before | testhost::flushToZeroBits | rounding;
        testhost::writeControl(host);
        expProbe = {};
        p.set("hornAccel", rounding == 0 ? 2.0f : 3.0f);
        p.run(16);
        // Exactly: on x86_64 the block's own exception flags must not stay behind.
        EXPECT_EQ(testhost::readControl(), host);
        ASSERT_GT(expProbe.calls, 0);
        EXPECT_EQ(expProbe.control, host & testhost::modeBits);
        EXPECT_TRUE(expProbe.flushed);
    }
    testhost::writeControl(before);
}

TEST(FloatMode, BlockRunsWithFlushToZeroAndOnlyThen) {
    if (testhost::flushToZeroBits == 0)
        GTEST_SKIP() << "no flush-to-zero control on this processor";
    Instance p;
    const std::uint64_t before = testhost::readControl() & testhost::modeBits;
    ASSERT_EQ(before & testhost::flushToZeroBits, 0u);

    expProbe = {};
    p.set("hornAccel", 2.0f);
    p.run(16);
    ASSERT_GT(expProbe.calls, 0);
    EXPECT_EQ(expProbe.control, before | testhost::flushToZeroBits);
    EXPECT_TRUE(expProbe.flushed);

    // activate applies controls under the caller's mode.
    expProbe = {};
    p.set("hornBrake", 2.5f);
    p.activate();
    ASSERT_GT(expProbe.calls, 0);
    EXPECT_EQ(expProbe.control, before);
    EXPECT_FALSE(expProbe.flushed);

    // A block with an unconnected output reads no control at all.
    expProbe = {};
    p.set("hornAccel", 3.0f);
    float buf[16];
    p.connect(0, buf);
    p.connect(1, nullptr);
    p.runRaw(16);
    EXPECT_EQ(expProbe.calls, 0);
    EXPECT_EQ(testhost::readControl() & testhost::modeBits, before);
}
