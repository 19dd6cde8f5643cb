// Instances share nothing: eight instances run at once on eight threads, each
// with its own sample rate, control schedule and caller rounding mode, give
// the same streams as the same schedules run one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "float_control.h"
#include "loaded_plugin.h"

using testhost::Instance;

namespace {

struct Change {
    std::uint32_t port;
    float value;
};
struct BlockPlan {
    std::uint32_t frames;
    std::vector<Change> changes;  // written before the block
    bool reactivate;              // deactivate and activate before the block
};
struct Schedule {
    double rate;
    int rounding;
    std::vector<BlockPlan> blocks;
};

Schedule makeSchedule(unsigned seed) {
    std::mt19937 rng(seed);
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0, 8000.0};
    const int roundings[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    Schedule s{rates[seed % 5], roundings[seed % 4], {}};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int b = 0; b < 300; ++b) {
        BlockPlan plan{static_cast<std::uint32_t>(rng() % 1025), {}, rng() % 97 == 0};
        while (rng() % 3 == 0) {
            const testhost::ControlPort& port =
                testhost::controlPorts[rng() % testhost::controlCount];
            float v = unit(rng) * 1.2f * (port.defaultValue + 1.0f);  // in range and past it
            if (port.index == testhost::portIndex("speed")) v = static_cast<float>(rng() % 3);
            if (rng() % 20 == 0) v = std::numeric_limits<float>::quiet_NaN();
            plan.changes.push_back({port.index, v});
        }
        // Stop at an angle now and then.
        if (b % 60 == 30) plan.changes.push_back({testhost::portIndex("stopMode"), 1.0f});
        s.blocks.push_back(plan);
    }
    return s;
}

struct Result {
    std::vector<float> horn, drum;
    bool modeKept = true;  // the thread's control word was the same after every block
};

Result play(const Schedule& s) {
    Result r;
    const std::uint64_t home = testhost::readControl();
    std::fesetround(s.rounding);
    // The mode bits: on 32-bit ARM the word also holds the flags of this
    // code's own compares. The exact word is host_test's to check.
    const std::uint64_t caller = testhost::readControl() & testhost::modeBits;
    {
        Instance p(s.rate);
        for (const BlockPlan& b : s.blocks) {
            if (b.reactivate) {
                p.deactivate();
                p.activate();
            }
            for (const Change& c : b.changes)
                p.control(testhost::controlPorts[c.port - testhost::firstControlPort].symbol) =
                    c.value;
            const Instance::Block out = p.run(b.frames);
            r.modeKept = r.modeKept && (testhost::readControl() & testhost::modeBits) == caller;
            r.horn.insert(r.horn.end(), out.horn.begin(), out.horn.end());
            r.drum.insert(r.drum.end(), out.drum.begin(), out.drum.end());
        }
    }
    testhost::writeControl(home);
    std::fesetround(FE_TONEAREST);
    return r;
}

// Index of the first frame where two streams differ, or -1 if they are equal.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

}  // namespace

TEST(Isolation, EightInstancesOnEightThreadsMatchSequentialRuns) {
    constexpr int n = 8;
    std::vector<Schedule> schedules;
    for (unsigned i = 0; i < n; ++i) schedules.push_back(makeSchedule(100 + i));

    std::vector<Result> sequential;
    sequential.reserve(schedules.size());
    for (const Schedule& s : schedules) sequential.push_back(play(s));

    // All threads start together, so their blocks interleave.
    std::vector<Result> parallel(n);
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return ready == n; });
            }
            parallel[i] = play(schedules[i]);
        });
    }
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("schedule " + std::to_string(i));
        EXPECT_TRUE(sequential[i].modeKept);
        EXPECT_TRUE(parallel[i].modeKept);
        ASSERT_GT(sequential[i].horn.size(), 100000u);
        EXPECT_EQ(firstDifference(parallel[i].horn, sequential[i].horn), -1) << "horn";
        EXPECT_EQ(firstDifference(parallel[i].drum, sequential[i].drum), -1) << "drum";
    }
    // The schedules differ, so equal streams mean something.
    EXPECT_NE(sequential[0].horn, sequential[1].horn);
}
