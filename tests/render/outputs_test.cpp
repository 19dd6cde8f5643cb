// Where the outputs go and what they hold: every kind of path, nothing the
// render reads replaced, a closed pipe, a full disk or a file system with no
// unnamed files, the CSV's rows and the WAV's values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tool.h"

namespace fs = std::filesystem;
using rendertest::CsvRow;
using rendertest::Env;
using rendertest::readCsv;
using rendertest::Result;
using rendertest::runProgram;
using rendertest::slurp;
using rendertest::Streams;
using rendertest::Workspace;

// Where each kind of output path leads: what the tool writes there, and what
// the path is afterwards.
struct PathCase {
    const char* name;
    // Prepares the workspace; returns the arguments naming the outputs.
    std::function<std::vector<std::string>(const Workspace&)> setup;
    // The exit status expected of the tool. In the table below 2 goes with outputs refused before
    // the render and 4 with an output that cannot be written.
    int status;
    // Runs after the tool has ended and before the workspace goes, so it can look at both the
    // files and the captured streams.
    std::function<void(const Workspace&, const Result&)> check;
};

// With position 0, rfind tries a match at the start alone, so this is a prefix test: the header
// line, then a first row for frame 0. The rest of the text is not looked at.
bool isCsv(const std::string& text) {
    return text.rfind("frame,time,horn,drum,hornHz,drumHz\n0,", 0) == 0;
}

// Reads a FIFO or accepts one connection on a socket, in the background.
class Reader {
public:
    // The thread starts here and writes through the captured this, so the object must stay at one
    // address for as long as the thread runs. The test keeps it behind a unique_ptr.
    explicit Reader(std::function<std::string()> read)
        : thread_([this, read = std::move(read)] { text_ = read(); }) {}
    // Destroying a std::thread that is still joinable ends the process, so a check that never
    // asked for the text still needs this join.
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    // Joining first makes the background write to text_ visible here without a lock. It also means
    // the call blocks until the writer has closed its end; a second call finds nothing to join and
    // returns at once.
    const std::string& text() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    // Declared before thread_, and so constructed before the thread that assigns it can start.
    std::string text_;
    std::thread thread_;
};

TEST(RenderOutputs, EachKindOfPathIsWrittenAsItShouldBe) {
    // Shared by the FIFO and socket cases: setup starts a reader here, check takes its text, and
    // the loop clears it before the next case.
    std::unique_ptr<Reader> reader;
    const PathCase cases[] = {
        {"new file",
         [](const Workspace& w) {
             return std::vector<std::string>{"--csv", w.out() / "new.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             EXPECT_TRUE(isCsv(slurp(w.out() / "new.csv")));
             // The listing must be exactly this one name, so a leftover beside the output fails
             // the case as surely as a missing output.
             EXPECT_EQ(w.outFiles(),
                       std::vector<std::string>{"new.csv"});  // no temporary file left
         }},
        {"existing file keeps its mode",
         [](const Workspace& w) {
             std::ofstream(w.out() / "private.csv") << "old\n";
             // A mode that a new file would not get under a common umask: 0666 less 022 is 0644. A
             // replacement that failed to carry the old mode over would show.
             chmod((w.out() / "private.csv").c_str(), 0600);
             return std::vector<std::string>{"--csv", w.out() / "private.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             struct stat st {};
             ASSERT_EQ(stat((w.out() / "private.csv").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_TRUE(isCsv(slurp(w.out() / "private.csv")));
         }},
        {"symlink: its target is replaced in its own folder",
         [](const Workspace& w) {
             fs::create_directory(w.out() / "real");
             std::ofstream(w.out() / "real" / "target.csv") << "old\n";
             // A relative target is resolved from the link's own folder, not from the tool's
             // working directory, so this leads to out/real/target.csv.
             fs::create_symlink("real/target.csv", w.out() / "link.csv");
             return std::vector<std::string>{"--csv", w.out() / "link.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             // A rename onto the link's own path would leave a regular file here and the old text
             // in the target. This line and the next tell the two apart.
             EXPECT_TRUE(fs::is_symlink(w.out() / "link.csv"));
             EXPECT_TRUE(isCsv(slurp(w.out() / "real" / "target.csv")));
             // One entry in the folder means the target alone. A temporary file left beside the
             // target would make it two.
             EXPECT_EQ(
                 std::distance(fs::directory_iterator(w.out() / "real"), fs::directory_iterator()),
                 1);
         }},
        {"dangling symlink: its target is created",
         [](const Workspace& w) {
             fs::create_symlink("made.csv", w.out() / "dangling.csv");
             // The path has a directory entry but no file behind it, so the output has to be
             // created at made.csv with the link left in place.
             return std::vector<std::string>{"--csv", w.out() / "dangling.csv"};
         },
         0,
         [](const Workspace& w, const Result&) {
             EXPECT_TRUE(fs::is_symlink(w.out() / "dangling.csv"));
             EXPECT_TRUE(isCsv(slurp(w.out() / "made.csv")));
         }},
        {"device node stays a device",
         [](const Workspace& w) {
             // A copy of /dev/null, so a fault cannot harm the real one.
             if (mknod((w.out() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 ADD_FAILURE() << "mknod: " << std::strerror(errno);
             return std::vector<std::string>{"--csv", w.out() / "null", "--wav", w.out() / "null2"};
         },
         0,
         [](const Workspace& w, const Result&) {
             // Writing through the node keeps it a character device, while a file renamed over it
             // would be a regular one.
             EXPECT_TRUE(fs::is_character_file(w.out() / "null"));
             EXPECT_TRUE(fs::exists(w.out() / "null2"));  // a plain new file beside it
         }},
        {"FIFO is written through",
         [&reader](const Workspace& w) {
             const fs::path fifo = w.out() / "pipe.csv";
             mkfifo(fifo.c_str(), 0600);
             // Opening a FIFO for reading blocks until something opens it for writing, so the
             // reader needs its own thread and must be started before the tool. The path is
             // captured by value because the local one is gone by then.
             reader = std::make_unique<Reader>([fifo] { return slurp(fifo); });
             return std::vector<std::string>{"--csv", fifo};
         },
         0,
         [&reader](const Workspace& w, const Result&) {
             // Asking for the text waits for the reader to reach end of file, which comes once the
             // tool has closed its end.
             EXPECT_TRUE(isCsv(reader->text()));
             EXPECT_TRUE(fs::is_fifo(w.out() / "pipe.csv"));
         }},
        {"socket is written through",
         [&reader](const Workspace& w) {
             const fs::path path = w.out() / "sock";
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // The address starts out zeroed and one byte fewer than its size is copied, so the
             // path stays null-terminated.
             std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
             // Listening before the tool starts means its connection is queued even if the thread
             // has not yet reached accept.
             if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0)
                 ADD_FAILURE() << "socket: " << std::strerror(errno);
             // The descriptor is captured by value, and from here on the thread owns it: it closes
             // both the connection and the listening socket.
             reader = std::make_unique<Reader>([s] {
                 const int c = accept(s, nullptr, nullptr);
                 std::string text;
                 char buf[65536];
                 // read gives 0 when the tool closes the connection and a negative value on an
                 // error; either ends the loop.
                 for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                     text.append(buf, static_cast<std::size_t>(n));
                 close(c);
                 close(s);
                 return text;
             });
             return std::vector<std::string>{"--csv", path};
         },
         0,
         [&reader](const Workspace& w, const Result&) {
             EXPECT_TRUE(isCsv(reader->text()));
             EXPECT_TRUE(fs::is_socket(w.out() / "sock"));
         }},
        {"- is standard output, the summary then on standard error",
         [](const Workspace& w) {
             return std::vector<std::string>{"--csv", "-", "--wav", w.out() / "a.wav"};
         },
         0,
         [](const Workspace&, const Result& r) {
             // The CSV takes standard output for itself, so its first bytes must already be the
             // header, with no summary line ahead of it. A failure prints just the first 200
             // characters.
             EXPECT_TRUE(isCsv(r.out)) << r.out.substr(0, 200);
             EXPECT_NE(r.err.find("vortalix-render: 0.100 s"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find("wrote standard output"), std::string::npos) << r.err;
         }},
        {"/dev/stdout is standard output too",
         [](const Workspace&) {
             return std::vector<std::string>{"--csv", "/dev/stdout"};
         },
         0,
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(isCsv(r.out)) << r.out.substr(0, 200);
             EXPECT_NE(r.err.find("wrote /dev/stdout"), std::string::npos) << r.err;
         }},
        {"a device's write error is reported",
         [](const Workspace&) {
             return std::vector<std::string>{"--wav", "/dev/full"};
         },
         4,
         [](const Workspace&, const Result& r) {
             // The device accepts the open and fails each write with ENOSPC, so the error has to
             // come from the writing and still name the path.
             EXPECT_NE(r.err.find("cannot write '/dev/full': No space left on device"),
                       std::string::npos)
                 << r.err;
             EXPECT_TRUE(fs::is_character_file("/dev/full"));
         }},
        {"WAV to standard output",
         [](const Workspace&) {
             return std::vector<std::string>{"--wav", "-"};
         },
         0,
         [](const Workspace&, const Result& r) {
             EXPECT_EQ(r.out.substr(0, 4), "RIFF");
             // The header, then 0.1 s of two float channels.
             EXPECT_EQ(r.out.size(), r.out.find("data") + 8 + std::size_t{4800} * 8);
         }},
        {"one file in two spellings",
         [](const Workspace& w) {
             // The folder must exist for sub/.. to resolve. Neither output exists yet, so there is
             // no inode to compare, and the two spellings have to be recognised as one path.
             fs::create_directory(w.out() / "sub");
             return std::vector<std::string>{"--csv", w.out() / "x.csv", "--wav",
                                             (w.out() / "sub" / ".." / "." / "x.csv").string()};
         },
         2,
         [](const Workspace& w, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             // The folder made by setup is the sole entry, so the refusal came before any output
             // was created.
             EXPECT_EQ(w.outFiles(), std::vector<std::string>{"sub"});
         }},
        {"an existing file and a link to it",
         [](const Workspace& w) {
             std::ofstream(w.out() / "y.csv") << "old\n";
             fs::create_symlink("y.csv", w.out() / "y.png");
             // Here the names differ and the file exists: y.png leads to y.csv through the link.
             // Both outputs would end up in one file.
             return std::vector<std::string>{"--csv", w.out() / "y.csv", "--plot",
                                             w.out() / "y.png"};
         },
         2,
         [](const Workspace& w, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             // The old contents are intact, so the clash was found before anything was written.
             EXPECT_EQ(slurp(w.out() / "y.csv"), "old\n");
         }},
        {"- and /dev/stdout",
         [](const Workspace&) {
             return std::vector<std::string>{"--csv", "-", "--wav", "/dev/stdout"};
         },
         2,
         [](const Workspace&, const Result& r) {
             EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
             // The clash is between two names of standard output itself, so even a first header
             // written before the check would show here.
             EXPECT_TRUE(r.out.empty());
         }},
        {"no temporary file beside the target: says which and why",
         [](const Workspace&) {
             // The file exists, but nothing can be created in /proc, not even by root, so the step
             // that makes a temporary file fails.
             return std::vector<std::string>{"--csv", "/proc/version"};
         },
         4,
         [](const Workspace&, const Result& r) {
             EXPECT_NE(
                 r.err.find(
                     "cannot write '/proc/version': no temporary file can be made in '/proc/'"),
                 std::string::npos)
                 << r.err;
         }},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh workspace for each case keeps the exact directory listings above free of files
        // from earlier cases.
        Workspace w;
        std::vector<std::string> args{"--seconds", "0.1"};
        // Setup must run before the tool: it makes the links, devices and listeners that the
        // returned arguments name.
        const std::vector<std::string> outputs = c.setup(w);
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Result r = w.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        c.check(w, r);
        // Joins any reader while the workspace still exists; w is destroyed at the end of this
        // pass, and the FIFO and socket live in it.
        reader.reset();
    }
}

namespace {

// Every name under the workspace but the captured streams, with its inode and
// contents: a file replaced or written to shows.
std::map<std::string, std::pair<ino_t, std::string>> snapshot(const Workspace& w) {
    std::map<std::string, std::pair<ino_t, std::string>> files;
    for (const fs::path& top : {w.aux(), w.out()}) {
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            // Each run of the tool writes these two anew, so they would differ between any two
            // snapshots.
            if (e.path() == w.aux() / "stdout" || e.path() == w.aux() / "stderr") continue;
            struct stat st {};
            // lstat describes a symbolic link itself, so a link replaced by a file changes the
            // inode recorded.
            lstat(e.path().c_str(), &st);
            // The inode shows a file replaced by one with equal contents, and the contents show a
            // file written in place. Devices, links and folders get an empty string, as reading
            // them is no test of change.
            files[e.path()] = {st.st_ino, S_ISREG(st.st_mode) ? slurp(e.path()) : std::string()};
        }
    }
    return files;
}

}  // namespace

TEST(RenderOutputs, NothingTheRenderReadsIsReplaced) {
    const struct {
        const char* name;
        // Returns the arguments; may give the tool a standard input.
        std::function<std::vector<std::string>(const Workspace&, Streams&)> setup;
        int status;
        const char* message;
    } cases[] = {
        {"the script",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--script", w.aux() / "s.txt", "--csv",
                                             w.aux() / "s.txt"};
         },
         2, "is the script '"},
        {"the script through a symbolic link",
         [](const Workspace& w, Streams&) {
             // The target is relative to the out folder, so it climbs out of it and into aux,
             // where the script lies.
             fs::create_symlink("../aux/s.txt", w.out() / "s.csv");
             return std::vector<std::string>{"--script", w.aux() / "s.txt", "--wav",
                                             w.out() / "s.csv"};
         },
         2, "is the script '"},
        {"the script on standard input",
         [](const Workspace& w, Streams& streams) {
             // The tool is given the script as an open descriptor and - as its name, so the clash
             // with the CSV path cannot be found by comparing the two arguments.
             streams.in = open((w.aux() / "s.txt").c_str(), O_RDONLY);
             return std::vector<std::string>{"--script", "-", "--csv", w.aux() / "s.txt"};
         },
         2, "is the script on standard input"},
        {"the bundle's manifest",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--csv",
                                             w.aux() / "lv2" / "vortalix.lv2" / "manifest.ttl"};
         },
         2, "is a file of the plugin's bundle"},
        {"the plugin's library",
         [](const Workspace& w, Streams&) {
             return std::vector<std::string>{"--wav",
                                             w.aux() / "lv2" / "vortalix.lv2" / "vortalix.so"};
         },
         2, "is a file of the plugin's bundle"},
        // Replaced, the names would part; written into, both would change.
        {"a file with two names",
         [](const Workspace& w, Streams&) {
             std::ofstream(w.out() / "a.csv") << "old\n";
             // The second name raises the link count to 2. Both names share an inode, so the
             // snapshot covers the two of them.
             fs::create_hard_link(w.out() / "a.csv", w.out() / "b.csv");
             return std::vector<std::string>{"--csv", w.out() / "a.csv"};
         },
         2, "the file has 2 names (hard links)"},
        {"the null device takes several outputs",
         [](const Workspace& w, Streams&) {
             // A copy of /dev/null, so a fault cannot harm the real one.
             if (mknod((w.out() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 ADD_FAILURE() << "mknod: " << std::strerror(errno);
             // The same path twice would be refused for a regular file. A null device keeps
             // nothing of what is written, so two outputs cannot spoil each other there and status
             // 0 is expected.
             return std::vector<std::string>{"--csv", w.out() / "null", "--wav", w.out() / "null"};
         },
         0, "wrote "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.file("s.txt", "0.05 speed=2\n");
        fs::create_directory(w.aux() / "lv2");
        // The bundle is copied because two of the cases aim an output straight at its files. A
        // fault then damages the copy and not the build the other tests load.
        fs::copy(fs::path(VORTALIX_LV2_DIR) / "vortalix.lv2", w.aux() / "lv2" / "vortalix.lv2",
                 fs::copy_options::recursive);
        // Points the plugin search at the copy, so the files the render reads are the ones the
        // cases name as outputs.
        const Env env{{"LV2_PATH", w.aux() / "lv2"}};
        Streams streams;
        std::vector<std::string> args{"--seconds", "0.1"};
        const std::vector<std::string> outputs = c.setup(w, streams);
        args.insert(args.end(), outputs.begin(), outputs.end());
        // Taken after setup, which may itself add links and files, and before the run, so a
        // difference can only come from the tool.
        const auto before = snapshot(w);
        const Result r = w.run(args, env, streams);
        // Closes the test's own end of the script, opened by one of the setups; the others leave
        // the descriptor negative.
        if (streams.in >= 0) close(streams.in);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err;
        // Compared as a bool because EXPECT_EQ would print both maps on a failure, the bytes of
        // the plugin's library among them. The null device case, the one that succeeds, must also
        // leave the snapshot as it was.
        EXPECT_TRUE(snapshot(w) == before);
        // The bundle still loads.
        const Result version = w.run({"--version"}, env);
        EXPECT_NE(version.out.find("bundle " + (w.aux() / "lv2" / "vortalix.lv2").string()),
                  std::string::npos)
            << version.out;
    }
}

// Standard output closed by its reader (`| head`): the tool ends as cat does,
// killed by SIGPIPE, with no word and no temporary file left.
TEST(RenderOutputs, ClosedStandardOutputEndsTheToolQuietly) {
    // One workspace serves the whole table, since each case must leave the out folder empty for
    // the next.
    Workspace w;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"CSV on standard output", {"--seconds", "1", "--csv", "-", "--wav", w.out() / "a.wav"}},
        {"WAV on standard output, copied at the end", {"--seconds", "0.1", "--wav", "-"}},
        {"the summary", {"--seconds", "0.1"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // With the read end closed before the tool starts, its first write to the pipe already
        // raises SIGPIPE, whatever the timing.
        close(p[0]);
        const Result r = w.run(c.args, {}, {-1, p[1]});
        close(p[1]);
        // The raw wait status tells a death by signal from an exit. A tool that caught the signal
        // and exited with 141 would fail here.
        EXPECT_TRUE(WIFSIGNALED(r.wait) && WTERMSIG(r.wait) == SIGPIPE) << r.wait << "\n" << r.err;
        EXPECT_EQ(r.err, "");
        // In the first case a.wav was asked for too, and it must not appear either: a render cut
        // short leaves no finished output.
        EXPECT_TRUE(w.outFiles().empty());
    }
}

namespace {

// A tmpfs of `bytes` mounted over `folder` while it lives.
class SmallDisk {
public:
    // The mount hides whatever the folder held, so files for the small disk must be written after
    // this. Mounting needs root, which the test checks first.
    SmallDisk(const fs::path& folder, std::uintmax_t bytes) : folder_(folder) {
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = mount("vortalix-test", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) ADD_FAILURE() << "mount tmpfs: " << std::strerror(errno);
    }
    ~SmallDisk() {
        // A lazy unmount takes the disk out of the tree at once, even if something still has a
        // file open on it.
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when it went.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills the disk with `name` but for `free` bytes, rounded up to pages.
    void fill(const std::string& name, std::uintmax_t free) const {
        const fs::path path = folder_ / name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> zeros(1 << 16);
        off_t size = 0;
        // Writes until the disk refuses more. A write may be short near the end, so the size adds
        // up what was really taken.
        for (ssize_t n; (n = write(fd, zeros.data(), zeros.size())) > 0;) size += n;
        const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages, the unit in which tmpfs hands out room: with 4096-byte pages 0
        // stays 0, 1 becomes 4096 and 8192 stays 8192.
        const auto keep = static_cast<off_t>((free + page - 1) / page * page);
        // Cutting the tail off the filler gives that room back. A filler smaller than the room
        // asked for cannot be cut so, and fails the test.
        if (size < keep || ftruncate(fd, size - keep) != 0) ADD_FAILURE() << "cannot fill " << path;
        close(fd);
    }

private:
    fs::path folder_;
    bool mounted_;
};

}  // namespace

// However little room is left, every kind of output fails with the system's
// word for it and leaves the old file as it was, never a part of a new one
// under its name: gnuplot, which exits 0 after a short write, draws through
// the tool's own output.
TEST(RenderOutputs, AFullDiskIsNamedAndKeepsTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (runProgram({"gnuplot", "--version"}) != 0) GTEST_SKIP() << "gnuplot is not installed";
    // The mounts stay in this process's own namespace, unseen by the machine.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    // The arguments common to every output kind. The option and its path are appended after them,
    // so the path is the last element.
    const std::vector<std::string> render{"--at",       "1",         "speed=2", "--set",
                                          "hornFast=9", "--seconds", "2"};
    for (const auto& [option, name] : {std::pair{"--csv", "r.csv"},
                                       {"--wav", "r.wav"},
                                       {"--plot", "r.png"},
                                       {"--plot", "r.svg"}}) {
        Workspace w;
        std::vector<std::string> args = render;
        args.insert(args.end(), {option, (w.aux() / name).string()});
        ASSERT_EQ(w.run(args).status, 0) << name;
        // The size of a complete output, rendered first where there is room. The disk and the
        // half-file case are both measured from it.
        const std::uintmax_t whole = fs::file_size(w.aux() / name);
        for (const auto& [room, free] : {std::pair{"no room", std::uintmax_t{0}},
                                         {"a few KB", std::uintmax_t{8192}},
                                         {"half the file", whole / 2}}) {
            SCOPED_TRACE(std::string(name) + ", " + room);
            // The disk is 1 MiB larger than the whole output, so it is the filler that makes the
            // render fail. Declared after w, it is unmounted before the workspace is cleaned up.
            const SmallDisk disk(w.out(), whole + (1 << 20));
            const fs::path path = w.out() / name;
            // The old file has to be written before the filler, which may leave no room at all.
            std::ofstream(path) << "old\n";
            disk.fill("filler", free);
            // Swaps the path of the first render for the one on the small disk; the rest of the
            // command stays the same.
            args.back() = path.string();
            const Result r = w.run(args);
            EXPECT_EQ(r.status, 4) << r.err;
            // The whole of standard error is compared, so a second message, such as one from
            // gnuplot, would fail the test.
            EXPECT_EQ(r.err, "vortalix-render: cannot write '" + path.string() +
                                 "': No space left on device\n");
            const std::string kept = slurp(path);
            EXPECT_TRUE(kept == "old\n") << "the old file is now " << kept.size() << " bytes";
            // A directory is listed in no set order, so the names are sorted before they are
            // compared; filler comes before r.
            std::vector<std::string> files = w.outFiles();
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"filler", name}));
            EXPECT_EQ(r.out, "");
        }
    }
}

namespace {

// Makes every open with O_TMPFILE in this process and its children fail with
// EOPNOTSUPP, as on a file system that has no unnamed files.
bool refuseUnnamedFiles() {
#ifdef __NR_open
    // The filter has to know both system calls that can carry the flag. Some architectures have no
    // open, and the number of openat then stands in, which the earlier test for openat has already
    // dealt with.
    constexpr unsigned openNr = __NR_open;
#else
    constexpr unsigned openNr = __NR_openat;  // no open(2): never reached
#endif
    // The filter loads 32-bit words while each argument takes 64 bits, so argument i starts 8 * i
    // bytes into args. The open flags fit in the low half.
    const auto arg = [](int i) {
        // The low half of the argument, first on a little-endian machine.
        return static_cast<unsigned>(offsetof(seccomp_data, args) + i * sizeof(std::uint64_t));
    };
    // Jump counts are instructions to skip. For openat the program loads argument 2 and jumps over
    // the two lines for open to the mask; for open it loads argument 1; any other call skips 3, to
    // the allow. The mask tests __O_TMPFILE and not O_TMPFILE, which also holds O_DIRECTORY. When
    // the bit is set the last jump skips the allow and reaches the error.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(2)),  // openat's flags
        BPF_STMT(BPF_JMP | BPF_JA, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openNr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(1)),  // open's flags
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    // Without privileges the kernel takes a filter only from a process that has given up gaining
    // new ones, so the order matters. A filter cannot be removed again and is inherited through
    // fork and exec, which is how it reaches the tool.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `body` in a child process with no unnamed files; its exit status.
int withoutUnnamedFiles(const std::function<int()>& body) {
    const pid_t child = fork();
    // _exit ends the child without running the test program's own exit handlers. 125 reports that
    // the filter could not be installed, so the body never ran.
    if (child == 0) _exit(refuseUnnamedFiles() ? body() : 125);
    int status = 0;
    waitpid(child, &status, 0);
    // The body runs in another process, so its result comes back as an exit status alone;
    // assertions made in there would not be counted here. A child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Where no file can be made with no name, the output is written under a
// hidden name beside it, as the manual page says: a render that ends leaves
// none, a killed one leaves only those.
TEST(RenderOutputs, WithNoUnnamedFilesOnlyAKillLeavesTheHiddenTemporaries) {
    Workspace w;
    const auto args = [](const fs::path& folder) {
        return std::vector<std::string>{"--seconds",      "0.5",   "--csv",
                                        folder / "r.csv", "--wav", folder / "r.wav"};
    };
    // The reference render, made without the filter and in another folder, for the comparison
    // below.
    ASSERT_EQ(w.run(args(w.aux())).status, 0);
    std::ofstream(w.out() / "r.csv") << "old\n";
    // The old r.csv is there and r.wav is not, so one render covers both replacing a file and
    // creating one.
    ASSERT_EQ(withoutUnnamedFiles([&] { return w.run(args(w.out())).status; }), 0)
        << slurp(w.aux() / "stderr");
    std::vector<std::string> files = w.outFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"r.csv", "r.wav"}));
    // The way the file was made must not change a byte of it, so both outputs are compared with
    // the reference render.
    for (const char* name : {"r.csv", "r.wav"})
        EXPECT_TRUE(slurp(w.out() / name) == slurp(w.aux() / name)) << name;

    fs::remove(w.out() / "r.wav");
    // Puts known old contents back, so it can be seen after the kill whether the target was
    // touched.
    std::ofstream(w.out() / "r.csv") << "old\n";
    // Matches names such as .r.csv.tmp-Ab12Cd: a dot, the output's name, then six letters or
    // digits.
    const std::regex hidden(R"(\.r\.(csv|wav)\.tmp-[A-Za-z0-9]{6})");
    const int killed = withoutUnnamedFiles([&] {
        // An hour at 1 kHz, killed once a megabyte of it is written.
        const pid_t pid = w.start({"--rate", "1000", "--seconds", "3600", "--csv",
                                   w.out() / "r.csv", "--wav", w.out() / "r.wav"});
        bool caught = false;
        // Polls each millisecond until a temporary passes 1 MiB, for at most 30 s, so a tool that
        // never makes one fails the test and does not hang it.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !caught && std::chrono::steady_clock::now() < deadline;) {
            for (const std::string& name : w.outFiles()) {
                std::error_code e;
                caught = caught || (std::regex_match(name, hidden) &&
                                    fs::file_size(w.out() / name, e) > (1 << 20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // SIGKILL cannot be caught, so the tool has no chance to remove its temporaries. It is
        // sent after a timeout too, so that no render is left running.
        kill(pid, SIGKILL);
        w.finish(pid);
        // The result has to travel as an exit status, where 0 means that a temporary was seen.
        return caught ? 0 : 1;
    });
    ASSERT_EQ(killed, 0) << "no hidden temporary of a megabyte appeared";
    files = w.outFiles();
    std::sort(files.begin(), files.end());
    // Two temporaries and the old r.csv. There is no r.wav, since an output gets its real name
    // when the render is complete.
    ASSERT_EQ(files.size(), 3u);
    // A dot sorts before a letter, so the hidden names come first and r.csv last. The loop below
    // relies on that.
    EXPECT_EQ(files[2], "r.csv");
    EXPECT_EQ(slurp(w.out() / "r.csv"), "old\n");
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(std::regex_match(files[i], hidden)) << files[i];
}

TEST(RenderOutputs, CsvSizeGuardIsForFilesOnly) {
    Workspace w;
    // Standard output is a file here: a day at every frame is refused.
    const Result file = w.run({"--seconds", "86400", "--csv", "-"});
    // At 48000 Hz a day has 4147200000 frames, and so that many rows. The refusal has to name the
    // option that permits it.
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("--large-csv"), std::string::npos) << file.err;
    EXPECT_EQ(file.out, "");

    // A pipe takes what it is given: the render runs until stopped.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = w.start({"--seconds", "86400", "--csv", "-"}, {}, {-1, p[1]});
    // The test's own copy of the write end must go, or the reads below would never see end of file
    // after the tool has ended.
    close(p[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    // 100000 bytes are enough to show that rows are flowing; the whole CSV is never read.
    while (text.size() < 100000 && (n = read(p[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    kill(pid, SIGTERM);
    // Keeps emptying the pipe after the signal. A tool blocked writing to a full pipe could
    // otherwise stay there, and waiting for it would hang.
    while (read(p[0], buf, sizeof buf) > 0) {
    }
    close(p[0]);
    const Result r = w.finish(pid);
    // 143 is 128 + 15, the number of SIGTERM, the shell's way of telling a death by that signal.
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_NE(r.err.find("part of the output went to standard output"), std::string::npos) << r.err;
    EXPECT_TRUE(isCsv(text)) << text.substr(0, 200);
}

TEST(RenderOutputs, CsvKeepsEveryNthFrame) {
    Workspace w;
    const fs::path all = w.out() / "all.csv";
    const fs::path some = w.out() / "some.csv";
    ASSERT_EQ(w.run({"--at", "0.1", "speed=2", "--seconds", "0.5", "--csv", all}).status, 0);
    const Result r =
        w.run({"--at", "0.1", "speed=2", "--seconds", "0.5", "--csv", some, "--csv-every", "480"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<CsvRow> full = readCsv(all);
    const std::vector<CsvRow> thin = readCsv(some);
    // Half a second is 24000 frames, and 24000 / 480 = 50 rows, for frames 0 to 23520. An
    // assertion, because a wrong count would send the indexes below astray.
    ASSERT_EQ(thin.size(), 50u);
    for (std::size_t i = 0; i < thin.size(); ++i) {
        EXPECT_EQ(thin[i].frame, static_cast<long long>(480 * i));
        EXPECT_EQ(thin[i].angle[0], full[480 * i].angle[0]);
        // Speeds must equal those of the full file exactly, so they have to be measured on every
        // frame and thinned afterwards. Speeds worked out from the kept rows alone would differ.
        EXPECT_EQ(thin[i].hz[1], full[480 * i].hz[1]);
    }
    EXPECT_NE(r.out.find("csv: every 480 frames, 50 rows"), std::string::npos) << r.out;
}

TEST(RenderOutputs, WavValuesAsChosenInAHeaderSoxReadsWithoutAWarning) {
    Workspace w;
    const fs::path raw = w.out() / "raw.csv";
    // The CSV of the same render serves as the reference: it holds the plugin's angles as they
    // are, from which each WAV value is worked out.
    ASSERT_EQ(w.run({"--seconds", "0.2", "--csv", raw}).status, 0);
    const std::vector<CsvRow> rows = readCsv(raw);
    const struct {
        const char* values;
        // The conversion expected for an angle of 0 to 10. An angle of 2.5 becomes -0.5 as
        // bipolar, 0.25 as turns and stays 2.5 as raw.
        float (*expected)(float);
    } cases[] = {
        {"bipolar", [](float a) { return a / 5.0f - 1.0f; }},
        {"turns", [](float a) { return a / 10.0f; }},
        {"raw", [](float a) { return a; }},
    };
    // sox is what a user opens such a file with; scripts/deps.sh installs it.
    ASSERT_EQ(runProgram({"sox", "--version"}), 0) << "sox is not installed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const fs::path wav = w.out() / (std::string(c.values) + ".wav");
        const Result r = w.run({"--seconds", "0.2", "--wav", wav, "--wav-values", c.values});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        // Two channels, interleaved: frame f has the first angle at 2 * f and the second at 2 * f
        // + 1.
        std::vector<float> samples(2 * static_cast<std::size_t>(info.frames));
        // The count read must equal the CSV's rows, which also keeps the loop below within both
        // vectors.
        ASSERT_EQ(sf_readf_float(sf, samples.data(), info.frames),
                  static_cast<sf_count_t>(rows.size()));
        // The file says what it holds.
        const char* comment = sf_get_string(sf, SF_STR_COMMENT);
        ASSERT_NE(comment, nullptr);
        EXPECT_NE(std::string(comment).find("angles as"), std::string::npos) << comment;
        // The comment's text belongs to the open file, so the file is closed after the last use of
        // it.
        sf_close(sf);
        for (std::size_t f = 0; f < rows.size(); ++f) {
            // Exact equality of floats works because the CSV's text reads back as the same float,
            // and the expected value is worked out in float as well.
            ASSERT_EQ(samples[2 * f], c.expected(rows[f].angle[0])) << f;
            ASSERT_EQ(samples[2 * f + 1], c.expected(rows[f].angle[1])) << f;
        }
        const std::string log = (w.aux() / "sox.txt").string();
        ASSERT_EQ(runProgram({"sox", wav.string(), "-n", "stat"}, log), 0);
        // No word on the header; and only the raw 0..10 values clip.
        EXPECT_EQ(slurp(log).find("WARN wav"), std::string::npos) << slurp(log);
        // Compares two truths: that no clipping was reported, and that the values are not raw. So
        // bipolar and turns must not clip, and raw must.
        EXPECT_EQ(slurp(log).find("clipped") == std::string::npos, std::string(c.values) != "raw")
            << slurp(log);
    }
}
