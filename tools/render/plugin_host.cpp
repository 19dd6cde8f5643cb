#include "plugin_host.h"

#include <cmath>
#include <cstdlib>

#include "failure.h"

namespace render {
namespace {

std::string defaultSearchPath() {
    std::string path = VORTALIX_BUILD_LV2_DIR;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        path += std::string(":") + home + "/.lv2";
    return path + ":" + VORTALIX_SYSTEM_LV2_PATH;
}

// RAII for the nodes lilv hands out and expects the caller to free.
struct Node {
    LilvNode* n;
    explicit Node(LilvNode* node) : n(node) {}
    ~Node() { lilv_node_free(n); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

}  // namespace

PluginHost::PluginHost(const std::string& uri) : uri_(uri) {
    world_ = lilv_world_new();
    // The destructor does not run when this constructor throws: free the world then.
    struct WorldGuard {
        LilvWorld* world;
        ~WorldGuard() {
            if (world != nullptr) lilv_world_free(world);
        }
    } guard{world_};
    if (const char* env = std::getenv("LV2_PATH"); env != nullptr) {
        searchPath_ = env;
    } else {
        searchPath_ = defaultSearchPath();
        Node path(lilv_new_string(world_, searchPath_.c_str()));
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path.n);
    }
    lilv_world_load_all(world_);

    Node uriNode(lilv_new_uri(world_, uri.c_str()));
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uriNode.n);
    if (plugin_ == nullptr)
        throw Failure{StatusNoPlugin, "plugin " + uri + " not found in the LV2 search path " +
                                          searchPath_ + " (set LV2_PATH to the folder holding vortalix.lv2)"};
    if (!lilv_plugin_verify(plugin_)) notInstantiable("its bundle description is incomplete");

    LilvNodes* required = lilv_plugin_get_required_features(plugin_);
    if (required != nullptr && lilv_nodes_size(required) > 0) {
        std::string list;
        LILV_FOREACH (nodes, it, required) {
            list += (list.empty() ? "" : ", ") + std::string(lilv_node_as_uri(lilv_nodes_get(required, it)));
        }
        lilv_nodes_free(required);
        notInstantiable("it requires features this host does not offer: " + list);
    }
    lilv_nodes_free(required);

    Node input(lilv_new_uri(world_, LILV_URI_INPUT_PORT));
    Node output(lilv_new_uri(world_, LILV_URI_OUTPUT_PORT));
    Node control(lilv_new_uri(world_, LILV_URI_CONTROL_PORT));
    Node cv(lilv_new_uri(world_, LILV_URI_CV_PORT));
    Node audio(lilv_new_uri(world_, LILV_URI_AUDIO_PORT));
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> mins(ports), maxs(ports), defs(ports);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
    std::uint32_t signalOutputs = 0;
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        const bool isControl = lilv_port_is_a(plugin_, port, control.n);
        if (lilv_port_is_a(plugin_, port, input.n) && isControl) {
            // A port without a declared range is not clamped by the tool.
            const float lo = std::isnan(mins[i]) ? -INFINITY : mins[i];
            const float hi = std::isnan(maxs[i]) ? INFINITY : maxs[i];
            const float def = std::isnan(defs[i]) ? (std::isfinite(lo) ? lo : 0.0f) : defs[i];
            controls_.push_back({symbol, i, lo, hi, def});
        } else if (lilv_port_is_a(plugin_, port, output.n) && isControl) {
            controlOutputs_.push_back(i);
        } else if (lilv_port_is_a(plugin_, port, output.n) &&
                   (lilv_port_is_a(plugin_, port, cv.n) || lilv_port_is_a(plugin_, port, audio.n))) {
            if (signalOutputs < 2) outputPorts_[signalOutputs] = i;
            ++signalOutputs;
        } else {
            notInstantiable("port " + symbol + " is of a kind this host cannot connect");
        }
    }
    if (signalOutputs != 2)
        notInstantiable("it has " + std::to_string(signalOutputs) +
                        " signal outputs where the horn and drum angles need 2");
    controlOutputValues_.resize(controlOutputs_.size());
    guard.world = nullptr;  // constructed: the destructor owns it now
}

PluginHost::~PluginHost() {
    if (instance_ != nullptr) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
}

void PluginHost::notInstantiable(const std::string& why) const {
    std::string where;
    if (plugin_ != nullptr) {
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr);
        if (path != nullptr) where = std::string(" from ") + path;
        lilv_free(path);
    }
    throw Failure{StatusNoPlugin, "plugin " + uri_ + where + " cannot be instantiated: " + why +
                                      " (LV2 search path " + searchPath_ + ")"};
}

int PluginHost::controlSlot(const std::string& symbol) const {
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].symbol == symbol) return static_cast<int>(i);
    return -1;
}

std::string PluginHost::controlList() const {
    std::string list;
    for (const ControlPort& c : controls_) list += (list.empty() ? "" : ", ") + c.symbol;
    return list;
}

void PluginHost::start(double rate, float* values) {
    instance_ = lilv_plugin_instantiate(plugin_, rate, nullptr);
    if (instance_ == nullptr) notInstantiable("instantiate returned no instance at " + std::to_string(rate) + " Hz");
    for (std::size_t i = 0; i < controls_.size(); ++i)
        lilv_instance_connect_port(instance_, controls_[i].index, &values[i]);
    for (std::size_t i = 0; i < controlOutputs_.size(); ++i)
        lilv_instance_connect_port(instance_, controlOutputs_[i], &controlOutputValues_[i]);
    lilv_instance_activate(instance_);
}

void PluginHost::run(float* horn, float* drum, std::uint32_t frames) {
    // Reconnected for every call, as a host does when it splits a block.
    lilv_instance_connect_port(instance_, outputPorts_[0], horn);
    lilv_instance_connect_port(instance_, outputPorts_[1], drum);
    lilv_instance_run(instance_, frames);
}

}  // namespace render
