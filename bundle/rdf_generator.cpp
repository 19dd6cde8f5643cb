// Writes a plugin's RDF from a template and the parameter table: every
// {{key}} of the template is replaced by the value given as key=value on the
// command line, {{outputPorts}} and {{controlPorts}} by the port
// descriptions, and {{outputPerTurn}}, {{degreesPerOutput}} (in words) and
// {{degreeFactor}} (a decimal) by the angle outputs' scale. Built for the
// build machine (the RDF is the same on every architecture), so a cross
// build runs it too.
// Usage: rdf_generator TEMPLATE OUTPUT key=value...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "params/parameter_table.h"

namespace {

using vortalix::OutputSpec;
using vortalix::ParameterSpec;
using vortalix::PortGroup;
using vortalix::PortKind;

// Integer ports get integer literals, the others the shortest decimal that
// reads back as the same float, so a host sees the types the plugin uses.
std::string literal(float v, bool integer) {
    if (integer) return std::to_string(static_cast<long>(v));
    char buf[64];
    for (int decimals = 1; decimals <= 9; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

const char* groupName(PortGroup g) {
    switch (g) {
        case PortGroup::Horn:
            return "horn";
        case PortGroup::Drum:
            return "drum";
        case PortGroup::Shared:
            return "shared";
    }
    return "";
}

// A number in words: "10", not "10.0".
std::string words(float v) { return literal(v, static_cast<float>(static_cast<long>(v)) == v); }

// The unit the outputs are in, as the template names it.
static_assert(vortalix::outputPerTurn == 10.0f, "the template's unit is a tenth of a turn");

std::string outputPorts(const std::string& uri, const std::string& outputClass) {
    std::ostringstream o;
    const std::string scale = words(vortalix::outputPerTurn);
    for (const OutputSpec& r : vortalix::outputTable) {
        o << "[\n"
          << "\t\ta lv2:OutputPort , " << outputClass << " ;\n"
          << "\t\tlv2:index " << r.port << " ;\n"
          << "\t\tlv2:symbol \"" << r.symbol << "\" ;\n"
          << "\t\tlv2:name \"" << r.name << "\" ;\n"
          << "\t\trdfs:comment \"" << r.comment << ": 0 at 0 degrees, rising to " << scale
          << " over one turn, then wrapping from " << scale << " back to 0 once per turn.\" ;\n"
          << "\t\tpg:group <" << uri << "#" << groupName(r.group) << "> ;\n"
          << "\t\tunits:unit <" << uri << "#tenthTurn> ;\n"
          << "\t\tlv2:minimum " << literal(r.minimum, false) << " ;\n"
          << "\t\tlv2:maximum " << literal(r.maximum, false) << "\n"
          << "\t]" << (r.port + 1 < vortalix::outputCount ? " , " : "");
    }
    return o.str();
}

std::string controlPorts(const std::string& uri) {
    std::ostringstream o;
    for (const ParameterSpec& r : vortalix::parameterTable) {
        const bool integer = r.kind != PortKind::Continuous;
        o << "[\n"
          << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
          << "\t\tlv2:index " << r.port << " ;\n"
          << "\t\tlv2:symbol \"" << r.symbol << "\" ;\n"
          << "\t\tlv2:name \"" << r.name << "\" ;\n"
          << "\t\trdfs:comment \"" << r.comment << "\" ;\n"
          << "\t\tpg:group <" << uri << "#" << groupName(r.group) << "> ;\n";
        if (r.kind == PortKind::Selector) {
            o << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
            int value = 0;
            for (const char* label : vortalix::speedLabels) {
                o << (value == 0 ? "" : " ,\n\t\t\t") << "[ rdfs:label \"" << label
                  << "\" ; rdf:value " << value << " ]";
                ++value;
            }
            o << " ;\n";
        } else if (r.kind == PortKind::Toggle) {
            o << "\t\tlv2:portProperty lv2:integer , lv2:toggled ;\n";
        }
        if (r.unit != nullptr) o << "\t\tunits:unit units:" << r.unit << " ;\n";
        o << "\t\tlv2:default " << literal(r.defaultValue, integer) << " ;\n"
          << "\t\tlv2:minimum " << literal(r.minimum, integer) << " ;\n"
          << "\t\tlv2:maximum " << literal(r.maximum, integer) << "\n"
          << "\t]"
          << (r.port + 1 < vortalix::firstControlPort + vortalix::parameterCount ? " , " : "");
    }
    return o.str();
}

int fail(const std::string& why) {
    std::fprintf(stderr, "rdf_generator: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: rdf_generator TEMPLATE OUTPUT key=value...");
    std::map<std::string, std::string> values;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos) return fail("not key=value: " + a);
        values[a.substr(0, eq)] = a.substr(eq + 1);
    }
    for (const char* key : {"uri", "outputClass"})
        if (values.count(key) == 0) return fail(std::string("no ") + key + "=");
    values["outputPorts"] = outputPorts(values["uri"], values["outputClass"]);
    values["controlPorts"] = controlPorts(values["uri"]);
    constexpr float degrees = 360.0f / vortalix::outputPerTurn;
    values["outputPerTurn"] = words(vortalix::outputPerTurn);
    values["degreesPerOutput"] = words(degrees);
    values["degreeFactor"] = literal(degrees, false);

    std::ifstream in(argv[1]);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    std::string out;
    for (std::size_t pos = 0;;) {
        const std::size_t at = t.find("{{", pos);
        if (at == std::string::npos) {
            out += t.substr(pos);
            break;
        }
        const std::size_t end = t.find("}}", at + 2);
        if (end == std::string::npos) return fail("unmatched {{ in the template");
        const auto v = values.find(t.substr(at + 2, end - at - 2));
        if (v == values.end()) return fail("no value for " + t.substr(at, end - at + 2));
        out += t.substr(pos, at - pos) + v->second;
        pos = end + 2;
    }
    // Written only when it changes, so an unchanged bundle is not rebuilt.
    std::ifstream old(argv[2]);
    std::ostringstream previous;
    if (old) previous << old.rdbuf();
    if (!old || previous.str() != out) {
        std::ofstream o(argv[2]);
        o << out;
        if (!o) return fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
