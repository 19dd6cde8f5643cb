#include "gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "output_file.h"
#include "path_list.h"

namespace render {

std::string findGnuplot() {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    for (std::string dir : splitPathList(path)) {
        // An empty entry of PATH is the current folder, as the shell takes it.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/gnuplot";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw Failure{StatusOutputFailed,
                  "--plot needs gnuplot, which is not in PATH (Debian "
                  "package " VORTALIX_GNUPLOT_PACKAGE ": apt install " VORTALIX_GNUPLOT_PACKAGE
                  ")"};
}

GnuplotRun runGnuplot(const std::string& gnuplot, const std::string& script, int output,
                      const std::string& target) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) outputFailed("cannot run gnuplot for " + target, errno);
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr) {
        const int err = errno;
        ::close(in[0]);
        ::close(in[1]);
        outputFailed("cannot run gnuplot for " + target, err);
    }

    // gnuplot reads the script from a pipe and writes the picture to standard
    // output, straight into the output's temporary file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        std::fclose(errors);
        outputFailed("cannot run " + gnuplot + " for " + target, spawned);
    }
    bool sent = true;
    for (std::size_t done = 0; done < script.size();) {
        const ssize_t n = ::write(in[1], script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            sent = false;  // gnuplot quit early; its messages say why
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    GnuplotRun run{sent && WIFEXITED(status) && WEXITSTATUS(status) == 0, {}};
    std::string& message = run.messages;
    std::rewind(errors);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors)) > 0 && message.size() < 4000)
        message.append(buf, n);
    std::fclose(errors);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return run;
}

}  // namespace render
