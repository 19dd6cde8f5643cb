// The plugin as an LV2 host sees it: found by URI through lilv, its ports read
// from the bundle's RDF, one instance driven through the descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lilv/lilv.h>

namespace render {

struct ControlPort {
    std::string symbol;
    std::uint32_t index;
    float minimum;
    float maximum;
    float defaultValue;
};

class PluginHost {
public:
    // Loads the LV2 world from LV2_PATH, or the default search path when it is
    // unset, and finds the plugin. Throws Failure (StatusNoPlugin).
    explicit PluginHost(const std::string& uri);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& searchPath() const { return searchPath_; }
    const std::vector<ControlPort>& controls() const { return controls_; }
    // Index into controls(), or -1.
    int controlSlot(const std::string& symbol) const;
    std::string controlList() const;

    // Instantiates at `rate`, connects every control to `values` (one float
    // per controls() entry, owned by the caller) and activates.
    void start(double rate, float* values);
    // One run call; the outputs point at `horn` and `drum`, `frames` long.
    void run(float* horn, float* drum, std::uint32_t frames);

private:
    [[noreturn]] void notInstantiable(const std::string& why) const;

    std::string uri_;
    std::string searchPath_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<ControlPort> controls_;
    std::uint32_t outputPorts_[2] = {0, 0};
    std::vector<std::uint32_t> controlOutputs_;
    std::vector<float> controlOutputValues_;
};

}  // namespace render
