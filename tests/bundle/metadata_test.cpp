// The bundle as a host reads it: lilv loads it from LV2_PATH and every port is
// compared with the parameter table the code runs on, so the RDF and the code
// cannot drift apart. VORTALIX_TEST_BUNDLE names the bundle folder under test
// (an unpacked package, say); the build tree's bundle is the default.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "identity.h"
#include "loaded_plugin.h"
#include "params/parameter_table.h"

namespace {

constexpr const char* lv2Ns = "http://lv2plug.in/ns/lv2core#";
constexpr const char* unitsNs = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* psetNs = "http://lv2plug.in/ns/ext/presets#";
constexpr const char* pgNs = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char* rdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* doapNs = "http://usefulinc.com/ns/doap#";
constexpr const char* rdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct NodeFree {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

std::string text(const LilvNode* n) {
    if (n == nullptr) return "";
    return lilv_node_is_uri(n) ? lilv_node_as_uri(n) : lilv_node_as_string(n);
}

// The bundle's two plugins: the same controls, presets and groups; the
// outputs CV in one, audio in the other.
struct Described {
    const char* uri;
    const char* name;
    const char* outputClass;  // local name in the LV2 core vocabulary
    const char* label;        // test name
};
const Described plugins[] = {
    {VORTALIX_URI, "Vortalix", "CVPort", "CvPlugin"},
    {VORTALIX_AUDIO_URI, "Vortalix (audio outputs)", "AudioPort", "AudioOutputTwin"},
};
void PrintTo(const Described& d, std::ostream* os) { *os << d.uri; }

// One world for the whole suite: loading the LV2 vocabularies is the slow part.
class Bundle : public ::testing::TestWithParam<Described> {
protected:
    static void SetUpTestSuite() {
        world = lilv_world_new();
        lilv_world_load_all(world);
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    void SetUp() override {
        Node uri(lilv_new_uri(world, GetParam().uri));
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.get());
        ASSERT_NE(plugin, nullptr) << "no " << GetParam().uri << " on LV2_PATH";
        // lilv reads the plugin's description only on the first question about
        // it; the groups and the unit are looked up in the world directly.
        lilv_plugin_get_num_ports(plugin);
    }
    static std::string own(const char* fragment) {
        return std::string(GetParam().uri) + "#" + fragment;
    }

    static Node uri(const std::string& ns, const char* local) {
        return Node(lilv_new_uri(world, (ns + local).c_str()));
    }
    // The one value of `subject property`, or empty.
    static std::string value(const LilvNode* subject, const std::string& ns, const char* local) {
        Node p = uri(ns, local);
        Node v(lilv_world_get(world, subject, p.get(), nullptr));
        return text(v.get());
    }
    static const LilvPort* port(std::uint32_t index) {
        return lilv_plugin_get_port_by_index(plugin, index);
    }
    static bool hasProperty(const LilvPort* p, const char* local) {
        Node prop = uri(lv2Ns, local);
        return lilv_port_has_property(plugin, p, prop.get());
    }
    static std::string portValue(const LilvPort* p, const std::string& ns, const char* local) {
        Node pred = uri(ns, local);
        LilvNodes* vs = lilv_port_get_value(plugin, p, pred.get());
        std::string s =
            vs == nullptr || lilv_nodes_size(vs) != 1 ? "" : text(lilv_nodes_get_first(vs));
        lilv_nodes_free(vs);
        return s;
    }

    static LilvWorld* world;
    static const LilvPlugin* plugin;
};
LilvWorld* Bundle::world = nullptr;
const LilvPlugin* Bundle::plugin = nullptr;

TEST_P(Bundle, IsTheOneUnderTestAndPassesLilvsOwnCheck) {
    EXPECT_EQ(text(lilv_plugin_get_bundle_uri(plugin)), "file://" + testhost::bundleDir());
    EXPECT_TRUE(lilv_plugin_verify(plugin));
}

TEST_P(Bundle, DescribesThePluginForHostsAndCatalogues) {
    const LilvNode* self = lilv_plugin_get_uri(plugin);
    EXPECT_EQ(text(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))),
              std::string(lv2Ns) + "ModulatorPlugin");
    EXPECT_EQ(value(self, doapNs, "name"), GetParam().name);
    EXPECT_EQ(value(self, doapNs, "license"), "http://opensource.org/licenses/isc");
    EXPECT_FALSE(value(self, doapNs, "shortdesc").empty());
    EXPECT_FALSE(value(self, rdfsNs, "comment").empty());
    Node name(lilv_plugin_get_author_name(plugin));
    Node mbox(lilv_plugin_get_author_email(plugin));
    Node home(lilv_plugin_get_author_homepage(plugin));
    EXPECT_FALSE(text(name.get()).empty());
    EXPECT_EQ(text(mbox.get()).rfind("mailto:", 0), 0u);
    EXPECT_EQ(text(home.get()).rfind("https://", 0), 0u);
    // The bundle's version is the project's.
    EXPECT_EQ(value(self, lv2Ns, "minorVersion"), std::to_string(VORTALIX_VERSION_MINOR));
    EXPECT_EQ(value(self, lv2Ns, "microVersion"), std::to_string(VORTALIX_VERSION_MICRO));
}

// Both plugins name one project, which the bundle describes: catalogues and
// lv2lint group them by it.
TEST_P(Bundle, BelongsToTheVortalixProject) {
    Node project(lilv_plugin_get_project(plugin));
    ASSERT_NE(project, nullptr) << "no lv2:project";
    EXPECT_EQ(text(project.get()), VORTALIX_PROJECT_URI);
    Node type = uri(rdfNs, "type");
    Node projectClass = uri(doapNs, "Project");
    EXPECT_TRUE(lilv_world_ask(world, project.get(), type.get(), projectClass.get()));
    EXPECT_EQ(value(project.get(), doapNs, "name"), "Vortalix");
    EXPECT_FALSE(value(project.get(), doapNs, "shortdesc").empty());
    EXPECT_EQ(value(project.get(), doapNs, "license"), "http://opensource.org/licenses/isc");
    EXPECT_EQ(value(project.get(), doapNs, "homepage"), VORTALIX_HOMEPAGE);
    // doap:homepage is inverse functional: a plugin sharing the project's
    // would be the project itself to an RDF reasoner.
    EXPECT_NE(value(lilv_plugin_get_uri(plugin), doapNs, "homepage"), VORTALIX_HOMEPAGE);
}

TEST_P(Bundle, RequiresNothingAndIsHardRealTimeCapable) {
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    Node rt = uri(lv2Ns, "hardRTCapable");
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    EXPECT_TRUE(lilv_nodes_contains(optional, rt.get()));
    lilv_nodes_free(optional);
}

// Every port: where it sits, what it is called and how a host must treat it.
TEST_P(Bundle, PortsMatchTheParameterTable) {
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), testhost::portCount);
    const std::string tenthTurn = own("tenthTurn");
    struct Expected {
        std::string symbol;
        bool output;
        float minimum, maximum;
        bool hasDefault;
        float defaultValue;
        std::string unit;
    };
    std::map<std::uint32_t, Expected> expected;
    for (const vortalix::OutputSpec& row : vortalix::outputTable)
        expected[row.port] = {row.symbol, true, row.minimum, row.maximum, false, 0.0f, tenthTurn};
    for (const vortalix::ParameterSpec& row : vortalix::parameterTable)
        expected[row.port] = {row.symbol,
                              false,
                              row.minimum,
                              row.maximum,
                              true,
                              row.defaultValue,
                              row.unit != nullptr ? std::string(unitsNs) + row.unit : ""};
    ASSERT_EQ(expected.size(), testhost::portCount);
    // The module tests' own statement of the ports is the table's.
    EXPECT_EQ(expected[0].symbol, "hornAngle");
    EXPECT_EQ(expected[1].symbol, "drumAngle");
    for (const testhost::ControlPort& c : testhost::controlPorts) {
        EXPECT_EQ(expected[c.index].symbol, c.symbol) << "port " << c.index;
        EXPECT_EQ(expected[c.index].defaultValue, c.defaultValue) << c.symbol;
    }

    Node input = uri(lv2Ns, "InputPort");
    Node output = uri(lv2Ns, "OutputPort");
    Node control = uri(lv2Ns, "ControlPort");
    Node signal = uri(lv2Ns, GetParam().outputClass);
    Node cv = uri(lv2Ns, "CVPort");
    Node audio = uri(lv2Ns, "AudioPort");
    for (const auto& [index, e] : expected) {
        SCOPED_TRACE("port " + std::to_string(index) + " " + e.symbol);
        const LilvPort* p = port(index);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(text(lilv_port_get_symbol(plugin, p)), e.symbol);
        EXPECT_EQ(lilv_port_is_a(plugin, p, output.get()), e.output);
        EXPECT_EQ(lilv_port_is_a(plugin, p, input.get()), !e.output);
        EXPECT_EQ(lilv_port_is_a(plugin, p, signal.get()), e.output);
        // One signal class only: a port that is both reads as audio in jalv.
        EXPECT_FALSE(lilv_port_is_a(plugin, p, cv.get()) && lilv_port_is_a(plugin, p, audio.get()));
        EXPECT_EQ(lilv_port_is_a(plugin, p, control.get()), !e.output);

        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin, p, &def, &min, &max);
        Node d(def);
        Node lo(min);
        Node hi(max);
        ASSERT_TRUE(lo && hi);
        EXPECT_EQ(lilv_node_as_float(lo.get()), e.minimum);
        EXPECT_EQ(lilv_node_as_float(hi.get()), e.maximum);
        ASSERT_EQ(d != nullptr, e.hasDefault);
        if (d) {
            EXPECT_EQ(lilv_node_as_float(d.get()), e.defaultValue);
        }
        // Integer ports carry integer literals, every other port decimals.
        const bool integer = hasProperty(p, "integer");
        for (const LilvNode* n : {d.get(), lo.get(), hi.get()}) {
            if (n == nullptr) continue;
            EXPECT_EQ(lilv_node_is_int(n), integer) << text(n);
            EXPECT_EQ(lilv_node_is_float(n), !integer) << text(n);
        }
        EXPECT_EQ(portValue(p, unitsNs, "unit"), e.unit);

        EXPECT_FALSE(portValue(p, rdfsNs, "comment").empty());
        // Named by rotor first, so the group follows from the symbol.
        const std::string group = e.symbol.rfind("horn", 0) == 0   ? "horn"
                                  : e.symbol.rfind("drum", 0) == 0 ? "drum"
                                                                   : "shared";
        EXPECT_EQ(portValue(p, pgNs, "group"), own(group.c_str()));
    }
}

TEST_P(Bundle, GroupsAndTheAngleUnitAreDeclared) {
    for (const char* g : {"horn", "drum", "shared"}) {
        Node group(lilv_new_uri(world, own(g).c_str()));
        EXPECT_EQ(value(group.get(), lv2Ns, "symbol"), g);
        // Ardour shows rdfs:label, other hosts lv2:name.
        const std::string name = value(group.get(), lv2Ns, "name");
        EXPECT_FALSE(name.empty()) << g;
        EXPECT_EQ(value(group.get(), rdfsNs, "label"), name) << g;
    }
    Node unit(lilv_new_uri(world, own("tenthTurn").c_str()));
    Node type(lilv_new_uri(world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    Node unitClass = uri(unitsNs, "Unit");
    EXPECT_TRUE(lilv_world_ask(world, unit.get(), type.get(), unitClass.get()));
    EXPECT_FALSE(value(unit.get(), rdfsNs, "label").empty());
    EXPECT_FALSE(value(unit.get(), unitsNs, "symbol").empty());
    // A unit is 1 / outputPerTurn of a turn, as the plugin scales its outputs.
    Node conversionOf = uri(unitsNs, "conversion");
    Node conversion(lilv_world_get(world, unit.get(), conversionOf.get(), nullptr));
    ASSERT_TRUE(conversion);
    EXPECT_EQ(value(conversion.get(), unitsNs, "to"), std::string(unitsNs) + "degree");
    EXPECT_EQ(std::stof(value(conversion.get(), unitsNs, "factor")),
              360.0f / vortalix::outputPerTurn);
}

// The selector and the stop switch are the only discrete ports, and hosts
// show them as such.
TEST_P(Bundle, SelectorAndStopSwitchAreDiscrete) {
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* p = port(i);
        const std::string symbol = text(lilv_port_get_symbol(plugin, p));
        SCOPED_TRACE(symbol);
        EXPECT_EQ(hasProperty(p, "integer"), symbol == "speed" || symbol == "stopMode");
        EXPECT_EQ(hasProperty(p, "enumeration"), symbol == "speed");
        EXPECT_EQ(hasProperty(p, "toggled"), symbol == "stopMode");

        std::map<float, std::string> points;
        LilvScalePoints* sp = lilv_port_get_scale_points(plugin, p);
        LILV_FOREACH(scale_points, it, sp) {
            const LilvScalePoint* s = lilv_scale_points_get(sp, it);
            points[lilv_node_as_float(lilv_scale_point_get_value(s))] =
                text(lilv_scale_point_get_label(s));
        }
        lilv_scale_points_free(sp);
        if (symbol == "speed") {
            EXPECT_EQ(points, (std::map<float, std::string>{
                                  {0.0f, "Stop"}, {1.0f, "Slow"}, {2.0f, "Fast"}}));
        } else {
            EXPECT_TRUE(points.empty());
        }
    }
}

// Presets as a host applies them: lilv turns each into a state and hands
// back every port value. Each belongs to this plugin and sets every control,
// as a float, to a value in range; "Default" is the defaults.
struct PresetValues {
    std::vector<std::string> uris;                                // URID n is uris[n - 1]
    std::map<std::string, std::pair<std::string, float>> values;  // symbol: type, value

    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
        auto& uris = static_cast<PresetValues*>(h)->uris;
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    static void set(const char* symbol, void* self, const void* value, std::uint32_t size,
                    std::uint32_t type) {
        auto* pv = static_cast<PresetValues*>(self);
        const std::string t = pv->uris.at(type - 1);
        float v = NAN;
        if (t == "http://lv2plug.in/ns/ext/atom#Float" && size == 4) std::memcpy(&v, value, 4);
        if (t == "http://lv2plug.in/ns/ext/atom#Int" && size == 4) {
            std::int32_t i;
            std::memcpy(&i, value, 4);
            v = static_cast<float>(i);
        }
        pv->values[symbol] = {t.substr(t.find('#') + 1), v};
    }
};

// Every preset of one plugin as a host restores it: label, then symbol to
// (type, value).
using Presets = std::map<std::string, std::map<std::string, std::pair<std::string, float>>>;

Presets restorePresets(LilvWorld* world, const char* pluginUri) {
    Presets out;
    Node uri(lilv_new_uri(world, pluginUri));
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.get());
    if (plugin == nullptr) return out;
    Node presetClass(lilv_new_uri(world, (std::string(psetNs) + "Preset").c_str()));
    Node label(lilv_new_uri(world, (std::string(rdfsNs) + "label").c_str()));
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass.get());
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(world, preset);
        Node l(lilv_world_get(world, preset, label.get(), nullptr));
        PresetValues pv;
        LV2_URID_Map map = {&pv, &PresetValues::map};
        LilvState* state = lilv_state_new_from_world(world, &map, preset);
        // A preset that names another plugin, or none, is kept apart.
        const std::string key =
            state != nullptr && text(lilv_state_get_plugin_uri(state)) == pluginUri
                ? text(l.get())
                : "(not for " + std::string(pluginUri) + ") " + text(preset);
        if (state != nullptr) {
            lilv_state_restore(state, nullptr, &PresetValues::set, &pv, 0, nullptr);
            lilv_state_free(state);
        }
        out[key] = pv.values;
    }
    lilv_nodes_free(presets);
    return out;
}

// A preset sets the cabinet's character, every control but the selector: a
// host applies only the ports a preset lists, so loading one leaves the
// rotors on the speed the player has them.
TEST_P(Bundle, PresetsSetEveryControlButTheSelectorWithinRange) {
    const Presets presets = restorePresets(world, GetParam().uri);
    EXPECT_GE(presets.size(), 3u);
    EXPECT_EQ(presets.count("Default"), 1u);
    for (const auto& [label, values] : presets) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(label.empty());
        EXPECT_EQ(label.find("(not for "), std::string::npos);
        EXPECT_EQ(values.count("speed"), 0u);
        EXPECT_EQ(values.size(), vortalix::parameterCount - 1);  // and so no unknown symbol
        for (const vortalix::ParameterSpec& row : vortalix::parameterTable) {
            if (row.symbol == std::string("speed")) continue;
            const auto v = values.find(row.symbol);
            ASSERT_NE(v, values.end()) << row.symbol;
            // A float even for the toggle: some hosts take any value as one.
            EXPECT_EQ(v->second.first, "Float") << row.symbol;
            EXPECT_GE(v->second.second, row.minimum) << row.symbol;
            EXPECT_LE(v->second.second, row.maximum) << row.symbol;
            if (label == "Default") {
                EXPECT_EQ(v->second.second, row.defaultValue) << row.symbol;
            }
        }
    }
}

// The twin's presets are the CV plugin's, label for label and value for value.
TEST(BundlePresets, TwinHasTheSamePresets) {
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const Presets cv = restorePresets(world, VORTALIX_URI);
    const Presets audio = restorePresets(world, VORTALIX_AUDIO_URI);
    lilv_world_free(world);
    EXPECT_FALSE(cv.empty());
    EXPECT_EQ(audio, cv);
}

INSTANTIATE_TEST_SUITE_P(Plugins, Bundle, ::testing::ValuesIn(plugins),
                         [](const ::testing::TestParamInfo<Described>& i) {
                             return std::string(i.param.label);
                         });

}  // namespace
