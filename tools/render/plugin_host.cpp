#include "plugin_host.h"

#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "failure.h"
#include "hints.h"
#include "path_list.h"

namespace render {
namespace {

// The tool in its build tree renders the plugin built beside it; an installed
// copy has no business looking into the folder it was once built in. The
// build tree is the folder of the program that holds CMake's cache: the
// binary names no folder of the machine it was built on.
// The folder the running program is in, without its trailing slash; empty
// if /proc cannot tell.
std::string programFolder() {
    char* self = ::realpath("/proc/self/exe", nullptr);
    if (self == nullptr) return {};
    std::string dir(self);
    std::free(self);
    dir.erase(dir.rfind('/'));
    return dir;
}

std::string buildTreeBundles() {
    const std::string dir = programFolder() + "/";
    if (dir == "/" || ::access((dir + "CMakeCache.txt").c_str(), F_OK) != 0) return {};
    return dir + VORTALIX_BUILD_LV2_DIR;
}

// An install into a prefix puts the bundle in <prefix>/lib/lv2 beside the
// tool's <prefix>/bin, which the system folders may not include (/opt/...,
// a user's own prefix). Empty when the tool is not in a bin folder, or that
// lib/lv2 is a system folder already.
std::string besideBin() {
    const std::string dir = programFolder();
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos || std::string_view(dir).substr(slash) != "/bin") return {};
    const std::string lv2 = dir.substr(0, slash) + "/lib/lv2";
    const std::string system = std::string(":") + VORTALIX_SYSTEM_LV2_PATH + ":";
    return system.find(":" + lv2 + ":") == std::string::npos ? lv2 : std::string();
}

std::string defaultSearchPath() {
    // Its own bundle only: no installed copy, older or newer, is loaded
    // beside the one just built.
    if (std::string own = buildTreeBundles(); !own.empty()) return own;
    std::string path;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        path += std::string(home) + "/.lv2:";
    if (const std::string own = besideBin(); !own.empty()) path += own + ":";
    return path + VORTALIX_SYSTEM_LV2_PATH;
}

// A folder of a search path as lilv can take it: a relative one resolved, or
// where it does not exist, taken from the current folder `cwd`.
std::string absoluteFolder(std::string dir, const std::string& cwd) {
    if (dir.empty() || dir.front() == '/' || dir.front() == '~') return dir;
    if (char* real = ::realpath(dir.c_str(), nullptr); real != nullptr) {
        dir = real;
        std::free(real);
        return dir;
    }
    return cwd.empty() ? dir : cwd + "/" + dir;
}

// Each folder of a search path made absolute: lilv turns the folders into
// file URIs and crashes on a relative one (LV2_PATH=build/native/lv2).
std::string absolute(const std::string& searchPath) {
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0); here != nullptr) {
        cwd = here;
        std::free(here);
    }
    std::string out;
    for (const std::string& given : splitPathList(searchPath)) {
        const std::string dir = absoluteFolder(given, cwd);
        if (!dir.empty()) out += (out.empty() ? "" : ":") + dir;
    }
    return out;
}

// RAII for the nodes lilv hands out and expects the caller to free.
struct Node {
    LilvNode* n;
    explicit Node(LilvNode* node) : n(node) {}
    ~Node() { lilv_node_free(n); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// The bundle folder of the plugin `uri` in the search folder `folder`, or
// empty. Only the manifests of the folder's bundles are read, into a world
// of its own, so that no copy elsewhere meets this one.
std::string bundleIn(const std::string& uri, std::string folder) {
    // As lilv reads LV2_PATH.
    if (const char* home = std::getenv("HOME");
        home != nullptr && (folder == "~" || folder.rfind("~/", 0) == 0))
        folder = home + folder.substr(1);
    LilvWorld* world = lilv_world_new();
    std::string bundle;
    {
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(folder, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            // What is no bundle lilv tells of once, as the render's world loads.
            std::error_code missing;
            if (!std::filesystem::is_regular_file(it->path() / "manifest.ttl", missing)) continue;
            Node bundleUri(lilv_new_file_uri(world, nullptr, (it->path().string() + "/").c_str()));
            lilv_world_load_bundle(world, bundleUri.n);
        }
        Node uriNode(lilv_new_uri(world, uri.c_str()));
        if (const LilvPlugin* p =
                lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode.n);
            p != nullptr) {
            const char* found = lilv_node_as_uri(lilv_plugin_get_bundle_uri(p));
            char* local = lilv_file_uri_parse(found, nullptr);
            bundle = local != nullptr ? local : found;
            lilv_free(local);
        }
    }
    lilv_world_free(world);
    return bundle;
}

// One line naming the copy of the plugin in use and the others left out.
void nameCopies(const std::string& used, const std::vector<std::string>& ignored) {
    std::string list;
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        list += i == 0 ? "" : i + 1 == ignored.size() ? " and " : ", ";
        list += ignored[i];
    }
    warn("using the plugin in " + used + ", the first in the LV2 search path; ignoring " +
         (ignored.size() == 1 ? "the copy in " : "the copies in ") + list);
}

// The search path to load, with the folder of every copy of the plugin but
// the first left out: hosts take the first copy too, and lilv would warn of
// each plugin the others define again. The copies left out are named, in
// one line, with the one used.
std::string withOneCopy(const std::string& uri, const std::string& searchPath) {
    if (searchPath.find(':') == std::string::npos) return searchPath;  // one folder, one copy
    std::vector<std::string> kept;
    std::string used;
    std::vector<std::string> ignored;
    for (const std::string& folder : splitPathList(searchPath)) {
        if (folder.empty() || std::find(kept.begin(), kept.end(), folder) != kept.end()) continue;
        const std::string bundle = bundleIn(uri, folder);
        if (!bundle.empty() && !used.empty()) {
            // A link to the copy in use is no other copy.
            std::error_code same;
            if (!std::filesystem::equivalent(bundle, used, same)) ignored.push_back(bundle);
            continue;
        }
        if (!bundle.empty()) used = bundle;
        kept.push_back(folder);
    }
    if (!ignored.empty()) nameCopies(used, ignored);
    std::string path;
    for (const std::string& folder : kept) path += (path.empty() ? "" : ":") + folder;
    return path;
}

enum class PortKind { ControlInput, ControlOutput, SignalOutput, Other };

// The port classes a port of this host is told apart by.
struct PortClasses {
    explicit PortClasses(LilvWorld* world)
        : input(lilv_new_uri(world, LILV_URI_INPUT_PORT)),
          output(lilv_new_uri(world, LILV_URI_OUTPUT_PORT)),
          control(lilv_new_uri(world, LILV_URI_CONTROL_PORT)),
          cv(lilv_new_uri(world, LILV_URI_CV_PORT)),
          audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT)) {}

    PortKind kind(const LilvPlugin* plugin, const LilvPort* port) const {
        const bool isControl = lilv_port_is_a(plugin, port, control.n);
        const bool isOutput = lilv_port_is_a(plugin, port, output.n);
        if (lilv_port_is_a(plugin, port, input.n) && isControl) return PortKind::ControlInput;
        if (isOutput && isControl) return PortKind::ControlOutput;
        if (isOutput &&
            (lilv_port_is_a(plugin, port, cv.n) || lilv_port_is_a(plugin, port, audio.n)))
            return PortKind::SignalOutput;
        return PortKind::Other;
    }

    Node input, output, control, cv, audio;
};

// A control input as the tool clamps and starts it. A port without a declared
// range is not clamped.
ControlPort controlPort(const std::string& symbol, std::uint32_t index, float min, float max,
                        float def) {
    const float lo = std::isnan(min) ? -INFINITY : min;
    const float hi = std::isnan(max) ? INFINITY : max;
    return {symbol, index, lo, hi, std::isnan(def) ? (std::isfinite(lo) ? lo : 0.0f) : def};
}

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
    const char* env = std::getenv("LV2_PATH");
    searchPath_ = env != nullptr ? absolute(env) : defaultSearchPath();
    // Both nodes live until the ports are read: lilv orders the presets it
    // finds by address, so what the heap holds here is the order --preset
    // lists them in.
    Node path(lilv_new_string(world_, withOneCopy(uri, searchPath_).c_str()));
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path.n);
    lilv_world_load_all(world_);
    Node uriNode(lilv_new_uri(world_, uri.c_str()));
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uriNode.n);
    if (plugin_ == nullptr)
        throw Failure{StatusNoPlugin, "plugin " + uri + " not found in the LV2 search path " +
                                          searchPath_ +
                                          " (set LV2_PATH to the folder holding vortalix.lv2)"};
    if (!lilv_plugin_verify(plugin_)) notInstantiable("its bundle description is incomplete");
    checkFeatures();
    readPorts();
    guard.world = nullptr;  // constructed: the destructor owns it now
}

void PluginHost::checkFeatures() const {
    LilvNodes* required = lilv_plugin_get_required_features(plugin_);
    if (required != nullptr && lilv_nodes_size(required) > 0) {
        std::string list;
        LILV_FOREACH(nodes, it, required) {
            list += (list.empty() ? "" : ", ") +
                    std::string(lilv_node_as_uri(lilv_nodes_get(required, it)));
        }
        lilv_nodes_free(required);
        notInstantiable("it requires features this host does not offer: " + list);
    }
    lilv_nodes_free(required);
}

void PluginHost::readPorts() {
    const PortClasses classes(world_);
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> mins(ports);
    std::vector<float> maxs(ports);
    std::vector<float> defs(ports);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
    std::uint32_t signalOutputs = 0;
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        switch (classes.kind(plugin_, port)) {
            case PortKind::ControlInput:
                controls_.push_back(controlPort(symbol, i, mins[i], maxs[i], defs[i]));
                break;
            case PortKind::ControlOutput:
                controlOutputs_.push_back(i);
                break;
            case PortKind::SignalOutput:
                if (signalOutputs < 2) outputPorts_[signalOutputs] = i;
                ++signalOutputs;
                break;
            case PortKind::Other:
                notInstantiable("port " + symbol + " is of a kind this host cannot connect");
        }
    }
    if (signalOutputs != 2)
        notInstantiable("it has " + std::to_string(signalOutputs) +
                        " signal outputs where the horn and drum angles need 2");
    controlOutputValues_.resize(controlOutputs_.size());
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
        char* path =
            lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr);
        if (path != nullptr) where = std::string(" from ") + path;
        lilv_free(path);
    }
    throw Failure{StatusNoPlugin, "plugin " + uri_ + where + " cannot be instantiated: " + why +
                                      " (LV2 search path " + searchPath_ + ")"};
}

std::string PluginHost::version() const {
    auto number = [&](const char* uri) -> std::string {
        Node predicate(lilv_new_uri(world_, uri));
        LilvNodes* values = lilv_plugin_get_value(plugin_, predicate.n);
        std::string text;
        if (values != nullptr && lilv_nodes_size(values) > 0) {
            const LilvNode* v = lilv_nodes_get_first(values);
            if (lilv_node_is_int(v)) text = std::to_string(lilv_node_as_int(v));
        }
        lilv_nodes_free(values);
        return text;
    };
    const std::string minor = number(LV2_CORE__minorVersion);
    const std::string micro = number(LV2_CORE__microVersion);
    return minor.empty() || micro.empty() ? "unknown" : minor + "." + micro;
}

std::string PluginHost::bundlePath() const {
    char* path =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr);
    std::string p = path != nullptr ? path : lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_));
    lilv_free(path);
    return p;
}

std::vector<std::string> PluginHost::files() const {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             bundlePath(), std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) out.push_back(it->path().string());
    }
    auto add = [&](const LilvNode* uri) {
        if (uri == nullptr || !lilv_node_is_uri(uri)) return;
        if (char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr); path != nullptr) {
            out.emplace_back(path);
            lilv_free(path);
        }
    };
    const LilvNodes* data = lilv_plugin_get_data_uris(plugin_);
    LILV_FOREACH(nodes, it, data) add(lilv_nodes_get(data, it));
    add(lilv_plugin_get_library_uri(plugin_));
    return out;
}

std::uint32_t PluginHost::mapUri(void* handle, const char* uri) {
    auto& urids = static_cast<PluginHost*>(handle)->urids_;
    for (std::size_t i = 0; i < urids.size(); ++i)
        if (urids[i] == uri) return static_cast<std::uint32_t>(i + 1);
    urids.emplace_back(uri);
    return static_cast<std::uint32_t>(urids.size());
}

void PluginHost::noSuchPreset(const std::string& name, std::vector<std::string> labels) const {
    // lilv gives the presets in no fixed order (it varies with the
    // process's memory layout), so they are named in the order of their labels.
    std::sort(labels.begin(), labels.end());
    std::string list;
    for (const std::string& label : labels) {
        list += list.empty() ? "'" : ", '";
        list += label;
        list += "'";
    }
    const std::string near = nearestNames(name, labels, "'");
    throw Failure{StatusBadInput, "--preset " + name + ": no such preset of " + uri_ +
                                      (near.empty() ? "" : " (did you mean " + near + "?)") +
                                      (labels.empty() ? std::string(" (it has none)")
                                                      : "; its presets are " + list)};
}

std::string PluginHost::preset(const std::string& name,
                               std::vector<std::pair<std::string, float>>& values) {
    Node presetClass(lilv_new_uri(world_, LV2_PRESETS__Preset));
    Node labelPredicate(lilv_new_uri(world_, LILV_NS_RDFS "label"));
    LilvNodes* presets = lilv_plugin_get_related(plugin_, presetClass.n);
    const LilvNode* found = nullptr;
    std::string foundLabel;
    std::vector<std::string> labels;
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* p = lilv_nodes_get(presets, it);
        lilv_world_load_resource(world_, p);
        LilvNode* l = lilv_world_get(world_, p, labelPredicate.n, nullptr);
        const std::string label = l != nullptr ? lilv_node_as_string(l) : "";
        lilv_node_free(l);
        labels.push_back(label);
        if (found == nullptr && (label == name || name == lilv_node_as_uri(p))) {
            found = p;
            foundLabel = label.empty() ? name : label;
        }
    }
    if (found == nullptr) {
        lilv_nodes_free(presets);
        noSuchPreset(name, labels);
    }
    LV2_URID_Map map{this, &PluginHost::mapUri};
    LilvState* state = lilv_state_new_from_world(world_, &map, found);
    lilv_nodes_free(presets);
    if (state == nullptr)
        throw Failure{StatusBadInput, "--preset " + name + ": the preset cannot be read"};
    struct Sink {
        PluginHost* host;
        std::vector<std::pair<std::string, float>>* values;
    } sink{this, &values};
    // Port values come typed; presets write integers for the selector and toggles.
    auto set = [](const char* symbol, void* user, const void* value, std::uint32_t size,
                  std::uint32_t type) {
        auto* s = static_cast<Sink*>(user);
        const std::string t =
            type >= 1 && type <= s->host->urids_.size() ? s->host->urids_[type - 1] : "";
        float v = NAN;
        if (t == LV2_ATOM__Float && size == 4) {
            std::memcpy(&v, value, 4);
        } else if (t == LV2_ATOM__Double && size == 8) {
            double d;
            std::memcpy(&d, value, 8);
            v = static_cast<float>(d);
        } else if ((t == LV2_ATOM__Int || t == LV2_ATOM__Bool) && size == 4) {
            std::int32_t i;
            std::memcpy(&i, value, 4);
            v = static_cast<float>(i);
        } else if (t == LV2_ATOM__Long && size == 8) {
            std::int64_t i;
            std::memcpy(&i, value, 8);
            v = static_cast<float>(i);
        }
        if (!std::isnan(v)) s->values->emplace_back(symbol, v);
    };
    lilv_state_emit_port_values(state, set, &sink);
    lilv_state_free(state);
    return foundLabel;
}

int controlSlot(const std::vector<ControlPort>& controls, const std::string& symbol) {
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].symbol == symbol) return static_cast<int>(i);
    return -1;
}

int PluginHost::controlSlot(const std::string& symbol) const {
    return render::controlSlot(controls_, symbol);
}

std::string PluginHost::controlList() const {
    std::string list;
    for (const ControlPort& c : controls_) list += (list.empty() ? "" : ", ") + c.symbol;
    return list;
}

void PluginHost::start(double rate, float* values) {
    instance_ = lilv_plugin_instantiate(plugin_, rate, nullptr);
    if (instance_ == nullptr)
        notInstantiable("instantiate returned no instance at " + std::to_string(rate) + " Hz");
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
