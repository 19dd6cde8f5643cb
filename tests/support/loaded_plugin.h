// Drives the built plugin the way a host does: dlopen the module from the
// bundle folder, look up lv2_descriptor and call only the descriptor's functions.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace testhost {

// The plugin's public contract, stated here independently of the code under
// test (tests/bundle/ checks the bundle against it): two angle outputs, then
// the controls from firstControlPort on.
inline constexpr std::uint32_t firstControlPort = 2;
inline constexpr std::uint32_t portCount = 16;

// The module under test: the CV plugin's, or with VORTALIX_TEST_PLUGIN=audio
// its audio-output twin's. Both must behave the same to a host.
struct Module {
    const char* binary;
    const char* uriSuffix;
};
inline const Module& module() {
    static const Module m = [] {
        const char* which = std::getenv("VORTALIX_TEST_PLUGIN");
        if (which == nullptr || *which == '\0' || std::strcmp(which, "cv") == 0)
            return Module{VORTALIX_BINARY, "/plugins/vortalix"};
        if (std::strcmp(which, "audio") == 0)
            return Module{VORTALIX_AUDIO_BINARY, "/plugins/vortalix-audio"};
        throw std::invalid_argument(std::string("VORTALIX_TEST_PLUGIN is cv or audio, not ") +
                                    which);
    }();
    return m;
}

struct ControlPort {
    const char* symbol;
    std::uint32_t index;
    float defaultValue;
};
inline constexpr ControlPort controlPorts[] = {
    {"speed", 2, 1.0f},          {"hornSlow", 3, 0.8f},   {"hornFast", 4, 6.7f},
    {"drumSlow", 5, 0.67f},      {"drumFast", 6, 5.7f},   {"hornAccel", 7, 1.2f},
    {"hornBrake", 8, 1.8f},      {"drumAccel", 9, 6.0f},  {"drumBrake", 10, 7.0f},
    {"switchDelay", 11, 0.0f},   {"stopMode", 12, 0.0f},  {"hornStopAngle", 13, 0.0f},
    {"drumStopAngle", 14, 0.0f}, {"rampCurve", 15, 0.0f},
};
inline constexpr std::size_t controlCount = sizeof controlPorts / sizeof controlPorts[0];
static_assert(firstControlPort + controlCount == portCount, "a control for every port");

inline std::uint32_t portIndex(const std::string& symbol) {
    for (const ControlPort& p : controlPorts)
        if (symbol == p.symbol) return p.index;
    throw std::invalid_argument("no control port " + symbol);
}

// The bundle under test: the build tree's, or the folder VORTALIX_TEST_BUNDLE
// names (an unpacked package, say). Always ends in '/', as hosts pass it.
inline const std::string& bundleDir() {
    static const std::string dir = [] {
        const char* env = std::getenv("VORTALIX_TEST_BUNDLE");
        std::string d = env != nullptr && *env != '\0' ? env : VORTALIX_BUNDLE_DIR;
        if (d.back() != '/') d += '/';
        return d;
    }();
    return dir;
}
inline std::string modulePath() { return bundleDir() + module().binary; }

inline const LV2_Descriptor* descriptor() {
    static const LV2_Descriptor* d = [] {
        void* lib = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) throw std::runtime_error(dlerror());
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
        if (entry == nullptr) throw std::runtime_error("no lv2_descriptor");
        return entry(0);
    }();
    return d;
}

// One plugin instance with host-owned control values (at their defaults) and
// output buffers. Everything goes through the descriptor.
class Instance {
public:
    explicit Instance(double rate = 48000.0, bool activate = true) : d_(descriptor()) {
        handle_ = d_->instantiate(d_, rate, bundleDir().c_str(), features_);
        if (handle_ == nullptr) throw std::runtime_error("instantiate failed");
        for (const ControlPort& p : controlPorts) {
            values_[p.index - firstControlPort] = p.defaultValue;
            d_->connect_port(handle_, p.index, &values_[p.index - firstControlPort]);
        }
        connectScratch();
        if (activate) d_->activate(handle_);
    }
    ~Instance() { d_->cleanup(handle_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    float& control(const std::string& symbol) {
        return values_[portIndex(symbol) - firstControlPort];
    }
    void set(const std::string& symbol, float v) { control(symbol) = v; }
    void connect(std::uint32_t port, void* data) { d_->connect_port(handle_, port, data); }
    void activate() { d_->activate(handle_); }
    void deactivate() { d_->deactivate(handle_); }

    // Runs one block into fresh buffers and returns {horn, drum}.
    struct Block {
        std::vector<float> horn, drum;
    };
    Block run(std::uint32_t frames) {
        Block b{std::vector<float>(frames + 1, -1.0f), std::vector<float>(frames + 1, -1.0f)};
        d_->connect_port(handle_, 0, b.horn.data());
        d_->connect_port(handle_, 1, b.drum.data());
        d_->run(handle_, frames);
        b.horn.pop_back();  // the extra slot only guards against overruns
        b.drum.pop_back();
        return b;
    }
    // Runs `total` frames in blocks of `block` and returns the joined stream.
    Block runBlocks(std::uint32_t total, std::uint32_t block) {
        Block all;
        for (std::uint32_t done = 0; done < total;) {
            const std::uint32_t n = total - done < block ? total - done : block;
            Block b = run(n);
            all.horn.insert(all.horn.end(), b.horn.begin(), b.horn.end());
            all.drum.insert(all.drum.end(), b.drum.begin(), b.drum.end());
            done += n;
        }
        return all;
    }
    // Runs into whatever the outputs are connected to now.
    void runRaw(std::uint32_t frames) { d_->run(handle_, frames); }
    // Connects both outputs to buffers of the instance's own, of scratchFrames.
    void connectScratch() {
        d_->connect_port(handle_, 0, scratch_[0]);
        d_->connect_port(handle_, 1, scratch_[1]);
    }
    static constexpr std::uint32_t scratchFrames = 4096;

private:
    const LV2_Descriptor* d_;
    LV2_Handle handle_ = nullptr;
    float values_[controlCount] = {};
    float scratch_[2][scratchFrames] = {};
    const LV2_Feature* const features_[1] = {nullptr};
};

// Output stream of a rotor turning steadily at `speed` from phase 0, computed
// independently of the plugin: the phase gains speed / rate per frame.
inline std::vector<float> steadyStream(double speed, double rate, std::size_t frames,
                                       double phase = 0.0) {
    std::vector<float> out(frames);
    const double inc = speed / rate;
    for (float& v : out) {
        phase += inc;
        phase -= static_cast<double>(static_cast<long long>(phase));
        v = static_cast<float>(phase) * 10.0f;
    }
    return out;
}

}  // namespace testhost
