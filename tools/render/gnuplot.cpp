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
#include <memory>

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

// A descriptor, closed when it goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Descriptor read, write;
    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        read.fd = ends[0];
        write.fd = ends[1];
        return true;
    }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Writes what gnuplot takes of the rest of the script. Closes the pipe once
// it is all sent, or once gnuplot has stopped reading: false then.
bool sendMore(Descriptor& toGnuplot, const std::string& script, std::size_t& done) {
    const ssize_t n = ::write(toGnuplot.fd, script.data() + done, script.size() - done);
    if (n >= 0) done += static_cast<std::size_t>(n);
    const bool quit = n < 0 && errno != EINTR && errno != EAGAIN;
    if (quit || done == script.size()) toGnuplot.reset();
    return !quit;
}

// The script goes in as gnuplot reads it and the picture comes out as it is
// written, until gnuplot closes its output: either pipe may fill while gnuplot
// waits on the other. Returns whether gnuplot read the whole script.
bool exchange(Descriptor& toGnuplot, const std::string& script, int fromGnuplot,
              const PictureSink& picture, const std::string& target) {
    ::fcntl(toGnuplot.fd, F_SETFL, O_NONBLOCK);
    bool sent = true;
    std::size_t done = 0;
    char buf[1 << 16];
    for (;;) {
        pollfd fds[2] = {{fromGnuplot, POLLIN, 0}, {toGnuplot.fd, POLLOUT, 0}};
        if (::poll(fds, toGnuplot.fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            outputFailed("cannot run gnuplot for " + target, errno);
        }
        // A gnuplot that quits early says why in its messages.
        if (toGnuplot.fd >= 0 && fds[1].revents != 0) sent = sendMore(toGnuplot, script, done);
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(fromGnuplot, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) outputFailed("cannot read the picture gnuplot drew for " + target, errno);
        if (n == 0) break;
        picture(buf, static_cast<std::size_t>(n));
    }
    // Still open: gnuplot closed its output before it had read it all.
    return sent && toGnuplot.fd < 0;
}

// What gnuplot said, up to a few thousand bytes, trailing blanks cut.
std::string messages(std::FILE* errors) {
    std::string message;
    std::rewind(errors);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors)) > 0 && message.size() < 4000)
        message.append(buf, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

GnuplotRun runGnuplot(const std::string& gnuplot, const std::string& script,
                      const PictureSink& picture, const std::string& target) {
    Pipe in;
    Pipe out;
    if (!in.open() || !out.open()) outputFailed("cannot run gnuplot for " + target, errno);
    const std::unique_ptr<std::FILE, FileCloser> errors(std::tmpfile());
    if (!errors) outputFailed("cannot run gnuplot for " + target, errno);

    // gnuplot reads the script from one pipe and writes the picture to
    // another, which the output takes as any other writer's: every write
    // error is the tool's to see and name.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors.get()), 2);
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    in.read.reset();
    out.write.reset();
    if (spawned != 0) outputFailed("cannot run " + gnuplot + " for " + target, spawned);
    bool sent = false;
    try {
        sent = exchange(in.write, script, out.read.fd, picture, target);
    } catch (...) {
        // The picture cannot be kept: gnuplot is stopped, not waited for.
        ::kill(pid, SIGKILL);
        reap(pid);
        throw;
    }
    out.read.reset();
    in.write.reset();
    const int status = reap(pid);
    return {sent && WIFEXITED(status) && WEXITSTATUS(status) == 0, messages(errors.get())};
}

}  // namespace render
