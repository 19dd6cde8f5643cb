// Finding gnuplot and running it on a script: no shell, and no user path
// inside the script.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace render {

// Full path of gnuplot in PATH. Throws Failure (StatusOutputFailed), naming
// the Debian package, when there is none.
std::string findGnuplot();

struct GnuplotRun {
    bool succeeded;        // read the whole script and exited with 0
    std::string messages;  // what it said on standard error, trailing blanks cut
};

// Takes the picture as gnuplot writes it, piece by piece; may throw Failure,
// which stops gnuplot and is passed on.
using PictureSink = std::function<void(const char* data, std::size_t size)>;

// Runs `gnuplot` with `script` on its standard input and its standard output
// a pipe read into `picture`. Throws Failure (StatusOutputFailed) when it
// cannot be started; `target` names the picture in that message.
GnuplotRun runGnuplot(const std::string& gnuplot, const std::string& script,
                      const PictureSink& picture, const std::string& target);

}  // namespace render
