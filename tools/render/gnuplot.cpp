#include "gnuplot.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

namespace {

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

GnuplotRun runGnuplot(const std::string& gnuplot, const std::string& script,
                      const PictureSink& picture, const std::string& target) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) outputFailed("cannot run gnuplot for " + target, errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(in[0]);
        ::close(in[1]);
        outputFailed("cannot run gnuplot for " + target, err);
    }
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr) {
        const int err = errno;
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        outputFailed("cannot run gnuplot for " + target, err);
    }

    // gnuplot reads the script from one pipe and writes the picture to
    // another, which the output takes as any other writer's: every write
    // error is the tool's to see and name.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        std::fclose(errors);
        outputFailed("cannot run " + gnuplot + " for " + target, spawned);
    }
    // The script goes in as gnuplot reads it and the picture comes out as it
    // is written: either pipe may fill while gnuplot waits on the other.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    int toGnuplot = in[1];
    bool sent = true;
    std::size_t done = 0;
    try {
        char buf[1 << 16];
        for (;;) {
            pollfd fds[2] = {{out[0], POLLIN, 0}, {toGnuplot, POLLOUT, 0}};
            if (::poll(fds, toGnuplot >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                outputFailed("cannot run gnuplot for " + target, errno);
            }
            if (toGnuplot >= 0 && fds[1].revents != 0) {
                const ssize_t n = ::write(toGnuplot, script.data() + done, script.size() - done);
                if (n >= 0) done += static_cast<std::size_t>(n);
                // gnuplot quit early; its messages say why.
                if (n < 0 && errno != EINTR && errno != EAGAIN) sent = false;
                if (!sent || done == script.size()) {
                    ::close(toGnuplot);
                    toGnuplot = -1;
                }
            }
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) outputFailed("cannot read the picture gnuplot drew for " + target, errno);
            if (n == 0) break;
            picture(buf, static_cast<std::size_t>(n));
        }
    } catch (...) {
        // The picture cannot be kept: gnuplot is stopped, not waited for.
        if (toGnuplot >= 0) ::close(toGnuplot);
        ::close(out[0]);
        ::kill(pid, SIGKILL);
        reap(pid);
        std::fclose(errors);
        throw;
    }
    ::close(out[0]);
    if (toGnuplot >= 0) {
        // gnuplot closed its output before it had read the whole script.
        sent = false;
        ::close(toGnuplot);
    }
    const int status = reap(pid);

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
