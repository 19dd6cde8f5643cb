// The plugin as an LV2 host sees it: found by URI through lilv, its ports read
// from the bundle's RDF, one instance driven through the descriptor.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct ControlPort {
    std::string symbol;
    std::uint32_t index;
    float minimum;
    float maximum;
    float defaultValue;
};

// The index of the control of `symbol` in `controls`, or -1.
int controlSlot(const std::vector<ControlPort>& controls, const std::string& symbol);

class PluginHost {
public:
    // Loads the LV2 world from LV2_PATH, or the default search path when it is
    // unset, and finds the plugin: of several copies the first, as hosts
    // take it, with a warning naming the others, whose folders are left
    // unloaded. Throws Failure (StatusNoPlugin).
    explicit PluginHost(const std::string& uri);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& searchPath() const { return searchPath_; }
    const std::string& uri() const { return uri_; }
    // The plugin's LV2 version, "minor.micro", or "unknown".
    std::string version() const;
    // The bundle folder the plugin was loaded from.
    std::string bundlePath() const;
    // The files it was loaded from: every file in its bundle folder, its data
    // files and its library, wherever they are.
    std::vector<std::string> files() const;
    const std::vector<ControlPort>& controls() const { return controls_; }
    // Index into controls(), or -1.
    int controlSlot(const std::string& symbol) const;
    std::string controlList() const;

    // The values a preset of the bundle sets, found by its label or URI; its
    // label is returned. Throws Failure (StatusBadInput) naming the presets
    // there are.
    std::string preset(const std::string& name, std::vector<std::pair<std::string, float>>& values);

    // Instantiates at `rate`, connects every control to `values` (one float
    // per controls() entry, owned by the caller) and activates.
    void start(double rate, float* values);
    // One run call; the outputs point at `horn` and `drum`, `frames` long.
    void run(float* horn, float* drum, std::uint32_t frames);

private:
    // Steps of the constructor, once the plugin is found.
    void checkFeatures() const;
    void readPorts();
    [[noreturn]] void notInstantiable(const std::string& why) const;
    // Throws Failure (StatusBadInput) naming the presets there are.
    [[noreturn]] void noSuchPreset(const std::string& name, std::vector<std::string> labels) const;
    static std::uint32_t mapUri(void* handle, const char* uri);

    std::string uri_;
    std::string searchPath_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<ControlPort> controls_;
    std::uint32_t outputPorts_[2] = {0, 0};
    std::vector<std::uint32_t> controlOutputs_;
    std::vector<float> controlOutputValues_;
    std::vector<std::string> urids_;  // URID n is urids_[n - 1]
};

}  // namespace render
