// A minimal host for measuring the plugin: dlopen the built module, connect
// every port once, and run blocks with nothing else in the loop.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "params/parameter_table.h"

namespace bench {

enum class Regime { SteadySlow, SteadyFast, LinearRamp, BlendedRamp, StopAtAngle };

inline const char* regimeName(Regime r) {
    switch (r) {
        case Regime::SteadySlow:
            return "steady_slow";
        case Regime::SteadyFast:
            return "steady_fast";
        case Regime::LinearRamp:
            return "linear_ramp";
        case Regime::BlendedRamp:
            return "blended_ramp";
        case Regime::StopAtAngle:
            return "stop_at_angle";
    }
    return "?";
}

// The controls a regime sets, by their rows in the parameter table; an
// unknown symbol fails the build.
enum Control : std::size_t {
    Speed = vortalix::parameterRow("speed"),
    HornAccel = vortalix::parameterRow("hornAccel"),
    HornBrake = vortalix::parameterRow("hornBrake"),
    DrumAccel = vortalix::parameterRow("drumAccel"),
    DrumBrake = vortalix::parameterRow("drumBrake"),
    StopMode = vortalix::parameterRow("stopMode"),
    HornStopAngle = vortalix::parameterRow("hornStopAngle"),
    DrumStopAngle = vortalix::parameterRow("drumStopAngle"),
    RampCurve = vortalix::parameterRow("rampCurve"),
};

class Host {
public:
    Host(double rate, std::uint32_t maxBlock) : out_(2 * std::size_t{maxBlock}) {
        void* lib = dlopen(VORTALIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) fail(dlerror());
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
        if (entry == nullptr || (d_ = entry(0)) == nullptr) fail("no descriptor");
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(entry), &info) != 0) base_ = info.dli_fbase;
        h_ = d_->instantiate(d_, rate, "", nullptr);
        if (h_ == nullptr) fail("instantiate failed");
        for (std::size_t r = 0; r < vortalix::parameterCount; ++r) {
            controls_[r] = vortalix::parameterTable[r].defaultValue;
            d_->connect_port(h_, vortalix::parameterTable[r].port, &controls_[r]);
        }
        d_->connect_port(h_, vortalix::outputTable[0].port, out_.data());
        d_->connect_port(h_, vortalix::outputTable[1].port, out_.data() + maxBlock);
    }
    ~Host() { d_->cleanup(h_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    float& operator[](Control c) { return controls_[c]; }

    // Settings and a fresh start for a regime; every regime stays in its
    // state for at least `windowSeconds()` of audio after this.
    void start(Regime r) {
        (*this)[RampCurve] = 0;
        (*this)[StopMode] = 0;
        (*this)[HornAccel] = 1.2f;
        (*this)[DrumAccel] = 6;
        (*this)[HornBrake] = 1.8f;
        (*this)[DrumBrake] = 7;
        switch (r) {
            case Regime::SteadySlow:
                (*this)[Speed] = 1;
                break;
            case Regime::SteadyFast:
                (*this)[Speed] = 2;
                break;
            case Regime::LinearRamp:
            case Regime::BlendedRamp:
                // The longest acceleration times: the horn needs 5.3 s and the
                // drum 17.6 s from slow to fast.
                (*this)[HornAccel] = 6;
                (*this)[DrumAccel] = 20;
                (*this)[RampCurve] = r == Regime::BlendedRamp ? 0.5f : 0.0f;
                (*this)[Speed] = 1;
                break;
            case Regime::StopAtAngle:
                // From fast with the longest braking times: runs of about 9 s
                // (horn) and 20 s (drum).
                (*this)[HornBrake] = 6;
                (*this)[DrumBrake] = 20;
                (*this)[StopMode] = 1;
                (*this)[HornStopAngle] = 90;
                (*this)[DrumStopAngle] = 180;
                (*this)[Speed] = 2;
                break;
        }
        d_->activate(h_);
        if (r == Regime::LinearRamp || r == Regime::BlendedRamp) (*this)[Speed] = 2;
        if (r == Regime::StopAtAngle) (*this)[Speed] = 0;
    }
    static constexpr double windowSeconds() { return 4.0; }

    void run(std::uint32_t frames) { d_->run(h_, frames); }
    const float* horn() const { return out_.data(); }
    const void* moduleBase() const { return base_; }

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "bench: %s\n", what);
        std::exit(1);
    }
    const LV2_Descriptor* d_ = nullptr;
    LV2_Handle h_ = nullptr;
    const void* base_ = nullptr;
    float controls_[vortalix::parameterCount];
    std::vector<float> out_;
};

}  // namespace bench
