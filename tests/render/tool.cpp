/*
 * Runs programs in child processes and reads back what they leave on disk. A Workspace makes a
 * fresh folder with two subfolders and removes it all when it is destroyed. start forks the tool
 * with its streams captured in aux; finish waits for the child and only then reads the captures,
 * so a start needs its finish while the workspace still exists. readCsv and reported turn the CSV
 * and the summary into numbers, and report a test failure themselves when the header or a pattern
 * does not match.
 */
#include "tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace rendertest {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int runProgram(const std::vector<std::string>& args, const std::string& errors) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // posix_spawnp takes non-const pointers, hence the cast. They point into args, which outlives
    // the call, and the null added last ends the list.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    // posix_spawnp returns its error number instead of setting errno, so e is tested first;
    // waitpid is not reached with a pid that was never filled in.
    if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

Workspace::Workspace() {
    char name[] = "/tmp/vortalix-render-test-XXXXXX";
    root_ = mkdtemp(name);
    fs::create_directory(out());
    fs::create_directory(aux());
}

Workspace::~Workspace() { fs::remove_all(root_); }

fs::path Workspace::file(const std::string& name, const std::string& text, bool executable) const {
    fs::path p = aux() / name;
    std::ofstream(p) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::vector<std::string> Workspace::outFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename());
    return names;
}

pid_t Workspace::start(const std::vector<std::string>& args, const Env& env,
                       Streams streams) const {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LV2_PATH", VORTALIX_LV2_DIR, 1);
        // Comes after LV2_PATH, so an entry can replace or remove the bundle's path too. The
        // comparison with unset is by content, since v is a std::string.
        for (const auto& [k, v] : env)
            v == unset ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
        if ((streams.in >= 0 && dup2(streams.in, STDIN_FILENO) < 0) ||
            (streams.out >= 0 ? dup2(streams.out, STDOUT_FILENO) < 0
                              : freopen((aux() / "stdout").c_str(), "w", stdout) == nullptr) ||
            freopen((aux() / "stderr").c_str(), "w", stderr) == nullptr)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(tool_.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool_.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

Result Workspace::finish(pid_t pid) const {
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus its number, so SIGINT, 2, gives 130. The raw status goes
    // along as the last field, which still tells that from a plain exit with 130.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            slurp(aux() / "stdout"), slurp(aux() / "stderr"), status};
}

std::vector<CsvRow> readCsv(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "frame,time,horn,drum,hornHz,drumHz");
    std::vector<CsvRow> rows;
    while (std::getline(f, line)) {
        CsvRow r{};
        char* s = line.data();
        r.frame = std::strtoll(s, &s, 10);
        r.time = std::strtod(s + 1, &s);
        r.angle[0] = std::strtof(s + 1, &s);
        r.angle[1] = std::strtof(s + 1, &s);
        r.hz[0] = std::strtod(s + 1, &s);
        r.hz[1] = std::strtod(s + 1, &s);
        rows.push_back(r);
    }
    return rows;
}

double reported(const std::string& summary, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(summary, m, std::regex(pattern))) {
        ADD_FAILURE() << "no '" << pattern << "' in:\n" << summary;
        return NAN;
    }
    return std::stod(m[1]);
}

}  // namespace rendertest
