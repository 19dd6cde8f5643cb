// vortalix-render: an offline LV2 host for Vortalix. It runs the plugin over a
// timeline of control changes and writes what the rotors did as CSV, WAV and a
// picture, with a summary of ramp times and rest angles.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "failure.h"
#include "options.h"
#include "session.h"

namespace {

void onSignal(int signal) { render::interruptSignal = signal; }

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    // A gnuplot that quits early must not take the tool down with it.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const render::Options options = render::parseOptions(argc, argv);
        if (options.help) {
            std::fputs(render::usage().c_str(), stdout);
            return render::StatusOk;
        }
        if (options.version) return render::printVersion();
        return render::runSession(options);
    } catch (const render::Failure& f) {
        std::fprintf(stderr, "vortalix-render: %s\n", render::printable(f.message).c_str());
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vortalix-render: %s\n", e.what());
        return 1;
    }
}
