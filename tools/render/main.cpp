// vortalix-render: an offline LV2 host for Vortalix. It runs the plugin over a
// timeline of control changes and writes what the rotors did as CSV, WAV and a
// picture, with a summary of ramp times and rest angles.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "failure.h"
#include "options.h"
#include "report.h"
#include "session.h"

namespace {

void onSignal(int signal) { render::interruptSignal = signal; }

// Standard output's reader has gone: end as cat does, by the signal and
// without a word, so a pipeline sees what it expects of a filter.
[[noreturn]] void endByClosedPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(render::StatusClosedPipe);
}

// What went to standard output (a summary, --help, --version) reached it.
int flushed(int status) {
    const bool failed = std::fflush(stdout) != 0;
    const int err = errno;
    if (!failed && std::ferror(stdout) == 0) return status;
    if (err == EPIPE) endByClosedPipe();
    std::fprintf(stderr, "vortalix-render: cannot write standard output%s%s\n", failed ? ": " : "",
                 failed ? std::strerror(err) : "");
    return render::StatusOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    // A gnuplot that quits early must not take the tool down with it; a
    // closed standard output is told from it by the failed write.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const render::Options options = render::parseOptions(argc, argv);
        if (options.help) {
            std::fputs(render::usage().c_str(), stdout);
            return flushed(render::StatusOk);
        }
        if (options.version) return flushed(render::printVersion());
        return flushed(render::runSession(options));
    } catch (const render::Failure& f) {
        if (f.status == render::StatusClosedPipe) endByClosedPipe();
        // Several input errors come one a line, each as its own message.
        const std::string message = render::printable(f.message);
        for (std::size_t start = 0; start <= message.size();) {
            const std::size_t end = std::min(message.find('\n', start), message.size());
            std::fprintf(stderr, "vortalix-render: %.*s\n", static_cast<int>(end - start),
                         message.c_str() + start);
            start = end + 1;
        }
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vortalix-render: %s\n", e.what());
        return 1;
    }
}
