// The render tool as the tests run it: the built program in a child process
// with the build's bundle as its whole search path, in a workspace of its
// own, and readers for what it writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rendertest {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string out;
    std::string err;
    int wait = 0;  // as waitpid gives it, to tell a signal from an exit
};

// The tool's standard input and output, where they are not the test's input
// and a file in aux.
struct Streams {
    int in = -1;
    int out = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;
// An Env value that removes the variable instead.
inline constexpr const char* unset = "\x7f(unset)";

std::string slurp(const fs::path& p);

// The lines of a text, without their ends.
std::vector<std::string> lines(const std::string& text);

// Runs a program found on PATH with these arguments, no shell between, its
// standard output discarded and its standard error to `errors`: its exit
// status, or -1 if it could not be started or did not exit.
int runProgram(const std::vector<std::string>& args, const std::string& errors = "/dev/null");

// Two folders per test: `out` holds only what the tool writes, `aux` the
// scripts, captured streams and stand-in programs the test makes.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    fs::path out() const { return root_ / "out"; }
    fs::path aux() const { return root_ / "aux"; }

    fs::path file(const std::string& name, const std::string& text, bool executable = false) const;
    std::vector<std::string> outFiles() const;

    // Starts the tool with the build's bundle as the whole search path.
    pid_t start(const std::vector<std::string>& args, const Env& env = {},
                Streams streams = {}) const;
    Result finish(pid_t pid) const;
    Result run(const std::vector<std::string>& args, const Env& env = {},
               Streams streams = {}) const {
        return finish(start(args, env, streams));
    }

    // The program run: the build's tool, or a copy of it elsewhere.
    void useTool(const std::string& path) { tool_ = path; }

private:
    fs::path root_;
    std::string tool_ = RENDER_TOOL;
};

struct CsvRow {
    long long frame;
    double time;
    float angle[2];
    double hz[2];
};

std::vector<CsvRow> readCsv(const fs::path& p);

// The seconds a summary line reports: "<rotor>  reaches ... after X s" or
// "<rotor>  at rest after X s, at Y degrees".
double reported(const std::string& summary, const std::string& pattern);

// A stand-in gnuplot that keeps its script in $CAPTURE and draws the
// smallest whole PNG: its signature and its closing IEND chunk.
inline constexpr const char* capturingGnuplot =
    "#!/bin/sh\ncat > \"$CAPTURE\"\n"
    "printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\0IEND\\256B`\\202'\n";

}  // namespace rendertest
