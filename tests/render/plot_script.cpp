#include "plot_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <sstream>

namespace rendertest {

std::string plotScript(const Workspace& w, std::vector<std::string> args) {
    const fs::path script = w.aux() / "script.gp";
    w.file("gnuplot", capturingGnuplot, true);
    args.insert(args.end(), {"--plot", (w.out() / "p.png").string()});
    const Result r =
        w.run(args, {{"PATH", w.aux().string() + ":/usr/bin:/bin"}, {"CAPTURE", script.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(script);
}

std::vector<Segment> dataBlock(const std::string& script, const std::string& name) {
    std::vector<Segment> rows;
    const std::size_t begin = script.find(name + " << EOD\n");
    if (begin == std::string::npos) {
        ADD_FAILURE() << "no " << name;
        return rows;
    }
    // The 8 spans " << EOD" and its newline, so reading starts at the first row.
    const std::size_t first = begin + name.size() + 8;
    std::istringstream block(script.substr(first, script.find("EOD\n", first) - first));
    for (Segment g{}; block >> g.x >> g.from >> g.length;) rows.push_back(g);
    return rows;
}

std::pair<double, double> yrangeAt(const std::string& script, const std::string& plot) {
    const std::size_t at = script.find("plot " + plot);
    const std::size_t set = script.rfind("set yrange [", at);
    if (at == std::string::npos || set == std::string::npos) {
        ADD_FAILURE() << "no yrange for " << plot;
        return {NAN, NAN};
    }
    char* end = nullptr;
    const double lo = std::strtod(script.c_str() + set + 12, &end);
    // In "[-5:365]" the first number ends at the colon, which end + 1 skips to read 365.
    return {lo, std::strtod(end + 1, nullptr)};
}

}  // namespace rendertest
