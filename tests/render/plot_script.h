// The picture's script as a stand-in gnuplot is given it, and readers for
// its data blocks and axes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tool.h"

namespace rendertest {

// The script a stand-in gnuplot is given, for a render with `args`.
std::string plotScript(const Workspace& w, std::vector<std::string> args);

struct Segment {
    double x, from, length;
};

// The rows of a data block: "$name << EOD" ... "EOD".
std::vector<Segment> dataBlock(const std::string& script, const std::string& name);

// The y range in force where `plot <name>` draws.
std::pair<double, double> yrangeAt(const std::string& script, const std::string& plot);

}  // namespace rendertest
