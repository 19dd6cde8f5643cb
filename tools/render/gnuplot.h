// Finding gnuplot and running it on a script: no shell, and no user path
// inside the script.
#pragma once

#include <string>

namespace render {

// Full path of gnuplot in PATH. Throws Failure (StatusOutputFailed), naming
// the Debian package, when there is none.
std::string findGnuplot();

struct GnuplotRun {
    bool succeeded;        // read the whole script and exited with 0
    std::string messages;  // what it said on standard error, trailing blanks cut
};

// Runs `gnuplot` with `script` on its standard input and `output` as its
// standard output. Throws Failure (StatusOutputFailed) when it cannot be
// started; `target` names the picture in that message.
GnuplotRun runGnuplot(const std::string& gnuplot, const std::string& script, int output,
                      const std::string& target);

}  // namespace render
