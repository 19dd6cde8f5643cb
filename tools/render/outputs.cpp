/*
 * Writes rendered rows as CSV, as a float WAV or as a picture drawn by gnuplot, each through an
 * OutputFile. checkOutputs and checkReadFilesKept first compare the names by file identity. A
 * writer then takes the rows in frame order and completes its content in finish;
 * OutputFile::commit comes last and renames the temporary over the target or copies a staged one
 * to it. The Plotter gathers ranges row by row and turns them into a gnuplot script at the end.
 * Errors are thrown as Failure, and an OutputFile destroyed without a commit removes its
 * temporary.
 */
#include "outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "label_layout.h"

// POSIX leaves this declaration to the program; Plotter::finish hands it to posix_spawn so that
// gnuplot runs in the same environment.
extern char** environ;

namespace render {
namespace {

// The error number is an argument, not read from errno here, so a caller can save it before a
// close, as openDirect does, or give one that no call has set, such as EISDIR.
[[noreturn]] void failed(const std::string& what, int err) {
    throw Failure{StatusOutputFailed, what + ": " + std::strerror(err)};
}

std::string quotedName(const std::string& name) {
    return name == "-" ? std::string("standard output") : "'" + name + "'";
}

// Loops because write may take less than it was given: if 65536 of 70000 bytes go out, the next
// turn sends the other 4464. Returns once everything is written, else throws.
void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A reader that has gone away, as in a pipe to head, gets a status of its own and an
            // empty message. EPIPE is seen here only where SIGPIPE does not end the process first.
            if (errno == EPIPE && fd == STDOUT_FILENO) throw Failure{StatusClosedPipe, ""};
            failed("cannot write " + quotedName(name), errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Numbers go through to_chars, which ignores the locale, so the decimal separator stays a point in
// the CSV and in gnuplot's data. Without a format a double gets the shortest text that reads back
// equal. The text has to fit 64 characters.
template <class T, class... Format>
void append(std::string& out, T value, Format... format) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format...);
    out.append(buf, r.ptr);
}

// Keeps the trailing slash, so that folder + name is a path again: "out/a.csv" gives "out/",
// "/a.csv" gives "/" and "a.csv" gives an empty string, which callers turn into ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path ending in a slash gives an empty name, which the OutputFile constructor refuses as a
// directory.
std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the name that is finally written: an existing
// file, or a new name (a link may point at one that does not exist yet).
std::string resolveLinks(std::string path) {
    // The bound ends a loop of links; 40 is also where Linux itself gives up.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        // readlink adds no NUL and returns the length, so the buffer is cut to what was filled in.
        target.resize(static_cast<std::size_t>(n));
        // A relative link counts from the folder the link is in, not from the working directory:
        // "out/a.csv" pointing to "../b.csv" becomes "out/../b.csv".
        path = target.front() == '/' ? target : folderOf(path) + target;
    }
    return path;  // a loop: opening it reports ELOOP
}

// A gnuplot single-quoted string: no escapes are processed inside, and a
// quote is written twice. Control characters have no place in a label.
std::string quoted(const std::string& s) {
    std::string q = "'";
    // "Leslie's" becomes 'Leslie''s'. A dropped newline would otherwise end the gnuplot command in
    // the middle of the string. The unsigned comparison lets bytes from 0x80 up pass, so UTF-8
    // text survives where char is signed.
    for (char c : s) {
        if (c == '\'')
            q += "''";
        else if (static_cast<unsigned char>(c) >= 0x20)
            q += c;
    }
    return q + "'";
}

}  // namespace

// Chooses the format by what follows the last dot, whatever its case: "a.PNG" is Png, "a.svg" is
// Svg, and anything else is Unknown.
PlotFormat plotFormat(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "run.png/plot", and the
    // file has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return PlotFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    // tolower takes values of unsigned char or EOF; a negative char would be undefined behaviour.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return PlotFormat::Png;
    if (ext == "svg") return PlotFormat::Svg;
    return PlotFormat::Unknown;
}

// An existing file is known by device and inode, so links and other spellings lead to the same
// identity. A name with no file yet has no inode and is known by its resolved path: in /tmp,
// "a.csv" and "./a.csv" both become "/tmp/a.csv".
OutputIdentity identify(const std::string& name) {
    OutputIdentity id;
    struct stat st {};
    if (name == "-" ? ::fstat(STDOUT_FILENO, &st) == 0 : ::stat(name.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.regular = S_ISREG(st.st_mode);
        id.links = st.st_nlink;
        struct stat null {};
        // Compared by device number rather than by name, so another node for the null device
        // counts too. Without a /dev/null to compare with, nothing does.
        id.discards = S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
                      S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
        return id;
    }
    // A link to a file that does not exist yet also comes here, since stat fails on it, and is
    // named by where it points. If the folder cannot be resolved, the path stays as it is.
    id.path = resolveLinks(name);
    const std::string folder = folderOf(id.path);
    char real[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), real) != nullptr)
        id.path = std::string(real) + "/" + baseOf(id.path);
    return id;
}

// Refuses before anything is opened. The first pass compares each pair of names once, and the
// second looks at the hard links of each file.
void checkOutputs(const OutputNames& outputs) {
    const OutputIdentity out = identify("-");
    std::vector<OutputIdentity> ids;
    for (const auto& o : outputs) ids.push_back(identify(o.second));
    for (std::size_t a = 0; a < outputs.size(); ++a)
        for (std::size_t b = a + 1; b < outputs.size(); ++b)
            if (ids[a] == ids[b] && !ids[a].discards)
                throw Failure{StatusBadInput, outputs[a].first + " " + outputs[a].second + " and " +
                                                  outputs[b].first + " " + outputs[b].second +
                                                  " are the same file; give each output its own"};
    // A rename gives the new contents to one name only. With a link count of 2 or more, the other
    // names would go on showing the old file.
    for (std::size_t a = 0; a < outputs.size(); ++a) {
        // Standard output is written through, whatever it is.
        if (!ids[a].exists || !ids[a].regular || ids[a].links < 2 || ids[a] == out) continue;
        throw Failure{StatusBadInput,
                      outputs[a].first + " " + outputs[a].second + ": the file has " +
                          std::to_string(ids[a].links) +
                          " names (hard links); a new file under this name would leave the "
                          "others with the old contents, and writing into it would change "
                          "them too: remove this name first, or give another"};
    }
}

// Goes by inode, so a link to the script, hard or symbolic, is caught as well as the script's own
// name.
void checkReadFilesKept(const OutputNames& outputs, const std::vector<ReadFile>& read) {
    for (const auto& [option, name] : outputs) {
        const OutputIdentity id = identify(name);
        // A name with no file behind it cannot be one that was read.
        if (!id.exists) continue;
        for (const ReadFile& r : read)
            if (id.device == r.device && id.inode == r.inode)
                throw Failure{StatusBadInput, option + " " + name + " is " + r.what +
                                                  ", which this render reads; give the output "
                                                  "another name"};
    }
}

// Sorts the target into one of three kinds by what it is now: standard output is borrowed, a
// device, FIFO or socket is opened as it stands, and a regular file or a new name gets a temporary
// beside it. A directory is refused.
OutputFile::OutputFile(std::string name, bool seekable) : name_(std::move(name)) {
    const OutputIdentity out = identify("-");
    struct stat st {};
    // stat follows every link the way open does, /proc's and /dev/fd's too.
    const bool exists = name_ != "-" && ::stat(name_.c_str(), &st) == 0;
    // If standard output is redirected to log.txt and the output is named log.txt too, a rename
    // would put a new file under that name while standard output went on writing to the old one.
    // Both therefore use the one descriptor.
    if (name_ == "-" ||
        (exists && out.exists && st.st_dev == out.device && st.st_ino == out.inode)) {
        // "-", or another name for what standard output already is (/dev/stdout).
        kind_ = Stdout;
        // Borrowed, not owned: the destructor and commit both leave this descriptor open.
        fd_ = STDOUT_FILENO;
    } else if (exists && S_ISDIR(st.st_mode)) {
        // stat has succeeded, so errno says nothing here and the reason is given by hand.
        failed("cannot write " + quotedName(name_), EISDIR);
    } else if (exists && !S_ISREG(st.st_mode)) {
        kind_ = Direct;
        openDirect(name_, S_ISSOCK(st.st_mode));
    } else {
        target_ = resolveLinks(name_);
        const std::string base = baseOf(target_);
        // A name such as "new/" with no folder behind it ends in a slash and leaves no file name
        // to create.
        if (base.empty()) failed("cannot write " + quotedName(name_), EISDIR);
        // Hidden and in the target's own folder, so the final rename stays
        // on one file system and is atomic.
        const std::string folder = folderOf(target_);
        // mkostemp replaces the six X in place, so this string holds the real name afterwards.
        std::string temp = folder + "." + base + ".tmp-XXXXXX";
        fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ < 0)
            failed(
                "cannot write " + quotedName(name_) + ": " +
                    (exists ? "no temporary file can be made in '" : "no file can be made in '") +
                    (folder.empty() ? std::string(".") : folder) + "'" +
                    (exists ? " to replace it safely" : ""),
                errno);
        // Noted once the file exists, so that the destructor removes it if commit is never
        // reached.
        temp_ = temp;
        if (exists) {
            // The replacement keeps the old file's permissions and, where
            // allowed, its owner.
            ::fchmod(fd_, st.st_mode & 07777);
            // Giving a file to another owner takes privileges, so a refusal is no reason to fail:
            // the replacement then belongs to whoever runs the render.
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            }
        } else {
            // mkostemp makes the file private; a new output gets the
            // permissions any newly created file would.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd_, 0666 & ~mask);
        }
    }
    // A replacement is a regular file opened for reading and writing, so it can seek already. The
    // other kinds may be a pipe or a terminal and need the staged copy.
    if (kind_ != Replace && seekable) stage();
}

// Opens the target as it stands and leaves the descriptor in fd_, or throws. There is no temporary
// for this kind, so unless stage follows, what is written reaches the target at once.
void OutputFile::openDirect(const std::string& path, bool socket) {
    // A socket in the file system cannot be opened with open; it has to be connected to.
    if (socket) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating NUL has to fit too. With the 108 bytes Linux gives sun_path, a path may
        // have 107 characters.
        if (path.size() >= sizeof addr.sun_path)
            failed("cannot connect to socket " + quotedName(name_), ENAMETOOLONG);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) failed("cannot connect to socket " + quotedName(name_), errno);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            failed("cannot connect to socket " + quotedName(name_), err);
        }
        return;
    }
    // No O_CREAT and no O_TRUNC: the node stays what it is. A FIFO waits here
    // for its reader.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) failed("cannot open " + quotedName(name_) + " for writing", errno);
}

// Moves the real target to targetFd_ and puts a temporary in fd_, so the writers use fd_ the same
// way whether or not their output is staged. commit copies the one to the other.
void OutputFile::stage() {
    targetFd_ = fd_;
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Where O_TMPFILE is not supported, a named file is made and unlinked at once. Its data lives
    // on as long as the descriptor is open, and nothing is left behind if the process dies after
    // that.
    if (fd_ < 0) {
        std::string temp = dir + "/vortalix-render-XXXXXX";
        fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(temp.c_str());
    }
    if (fd_ < 0)
        failed("cannot write " + quotedName(name_) + ": no temporary file can be made in '" + dir +
                   "'",
               errno);
}

// Also the way out after an error: the temporary goes and the target stays as it was. committed_
// guards the unlink, since after a commit that name has been renamed away. Close errors are not
// reported here; finish and commit do that.
OutputFile::~OutputFile() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (targetFd_ >= 0 && targetFd_ != STDOUT_FILENO) ::close(targetFd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::string OutputFile::shown() const { return name_ == "-" ? "standard output" : name_; }

void OutputFile::write(const char* data, std::size_t size) {
    writeAll(fd_, data, size, name_);
    // Counts what went through this method. WavWriter::finish takes its file size from it, and the
    // four-byte patches made there with pwrite do not add to it. A picture is not counted, as
    // gnuplot writes to the descriptor itself.
    bytes_ += size;
}

void OutputFile::finish() {
    // Direct and standard output have to stay open for commit. The second test makes a repeated
    // call harmless, which matters because the writers call this and commit calls it again.
    if (kind_ != Replace || fd_ < 0) return;
    // Some file systems report a failed write only at close. Hearing of it here, before the
    // rename, keeps a damaged file from taking the target's place.
    const int r = ::close(fd_);
    // Cleared before the throw, so that the destructor does not close the number a second time.
    fd_ = -1;
    if (r != 0) failed("cannot write " + quotedName(name_), errno);
}

// To be called once the writer has finished. If it throws, committed_ stays false and the
// destructor removes the temporary of a replacement.
void OutputFile::commit() {
    finish();
    if (kind_ == Replace) {
        // Both names are in one folder, so the rename is a single step: anyone opening the target
        // finds either the old file or the complete new one.
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            failed("cannot replace '" + target_ + "' with the finished " + quotedName(name_),
                   errno);
        committed_ = true;
        return;
    }
    // Writing has left the staged file's offset behind its data, so the copy goes back to the
    // start first.
    if (targetFd_ >= 0) {
        // Copy what was staged.
        if (::lseek(fd_, 0, SEEK_SET) != 0) failed("cannot write " + quotedName(name_), errno);
        char buf[1 << 16];
        for (;;) {
            // Up to 64 KiB a turn; a result of 0 is the end of the staged data.
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed("cannot write " + quotedName(name_), errno);
            if (n == 0) break;
            writeAll(targetFd_, buf, static_cast<std::size_t>(n), name_);
        }
        ::close(fd_);
        // The target becomes fd_ again, so the close below serves staged and unstaged outputs
        // alike.
        fd_ = targetFd_;
        targetFd_ = -1;
    }
    if (fd_ != STDOUT_FILENO) {
        const int r = ::close(fd_);
        fd_ = -1;
        if (r != 0) failed("cannot write " + quotedName(name_), errno);
    }
    committed_ = true;
}

// Needs no seeking, so a device or pipe gets its lines while the render runs. The heading waits in
// buffer_ and goes out with the first flush, so a render without rows still yields a valid table.
CsvWriter::CsvWriter(const std::string& path, double rate, std::uint32_t every)
    : file_(path, false), rate_(rate), every_(every) {
    buffer_ = "frame,time,horn,drum,hornHz,drumHz\n";
}

void CsvWriter::write(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        // Counted from frame 0, not from the start of this batch, so the spacing does not depend
        // on how the rows are split up. With every_ at 48 and a rate of 48000, frames 0, 48 and 96
        // are kept, 1 ms apart. every_ must not be 0.
        if (r.frame % every_ != 0) continue;
        append(buffer_, r.frame);
        buffer_ += ',';
        // Seven decimals tell neighbouring frames apart even at 768000 Hz, where they are about
        // 0.0000013 s apart. Frame 1 at 48000 Hz is written as 0.0000208.
        append(buffer_, static_cast<double>(r.frame) / rate_, std::chars_format::fixed, 7);
        // The outputs in the shortest fixed-point form that reads back as the
        // very float the plugin wrote.
        for (float a : r.angle) {
            buffer_ += ',';
            append(buffer_, a, std::chars_format::fixed);
        }
        // Values nearer to zero than 5e-7, half a step of the sixth decimal, would be printed as
        // zero in any case, so replacing them changes nothing but the sign.
        for (double hz : r.hz) {
            buffer_ += ',';
            // No "-0.000000" from a speed a rounding error below zero.
            append(buffer_, std::fabs(hz) < 5e-7 ? 0.0 : hz, std::chars_format::fixed, 6);
        }
        buffer_ += '\n';
    }
    // Gathers about 1 MiB per write call and keeps memory bounded: the buffer holds at most that
    // much and the text of one batch.
    if (buffer_.size() > (1u << 20)) flush();
}

void CsvWriter::flush() {
    file_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

// The flush has to come first, as file_.finish may close the descriptor.
void CsvWriter::finish() {
    flush();
    file_.finish();
}

namespace {

// Shifts the bytes out lowest first, as RIFF wants them, whatever the machine's own byte order:
// 0x12345678 becomes 78 56 34 12.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
// An INFO text: NUL-terminated, padded to an even length.
void infoText(std::string& out, const char* id, const std::string& text) {
    std::string t = text;
    t += '\0';
    // "abc" with its NUL is 4 bytes and stays so; "abcd" makes 5 and gets a second NUL. The size
    // written below includes the padding.
    if (t.size() % 2 != 0) t += '\0';
    out += id;
    put32(out, static_cast<std::uint32_t>(t.size()));
    out += t;
}

}  // namespace

// Writes the complete header at once with zeros for the three sizes that are unknown until the
// end, and remembers where they are. finish goes back to fill them in, which is why the file is
// opened as seekable.
WavWriter::WavWriter(const std::string& path, std::uint32_t rate, WavValues values,
                     const std::string& comment)
    : file_(path, true), values_(values) {
    std::string h = "RIFF";
    put32(h, 0);  // filled in by finish
    h += "WAVEfmt ";
    // The 16 bytes of the basic format and a two-byte extension size, which a format other than
    // PCM carries.
    put32(h, 18);
    put16(h, 3);  // IEEE float
    put16(h, 2);
    put32(h, rate);
    // Two channels of 4 bytes make 8 bytes a frame, so 48000 Hz gives 384000 bytes a second.
    put32(h, rate * 8);
    put16(h, 8);
    put16(h, 32);
    put16(h, 0);  // no extension
    h += "fact";
    put32(h, 4);
    // The fact chunk holds the number of frames, not of single samples.
    factAt_ = h.size();
    put32(h, 0);
    std::string info = "INFO";
    infoText(info, "ISFT", "vortalix-render " VORTALIX_VERSION);
    infoText(info, "ICMT", comment);
    h += "LIST";
    // Counts the word INFO as well as the texts. Each text has an even length, so the data chunk
    // that follows starts at an even offset without further padding.
    put32(h, static_cast<std::uint32_t>(info.size()));
    h += info;
    h += "data";
    // The position of the size field, 4 bytes before the first sample.
    dataAt_ = h.size();
    put32(h, 0);
    file_.write(h.data(), h.size());
}

// Interleaves the rotors, one float each per frame, in the order of Row::angle.
void WavWriter::write(const std::vector<Row>& rows) {
    buffer_.clear();
    for (const Row& r : rows) {
        for (float a : r.angle) {
            // The output runs from 0 to 10 over one turn. 2.5, a quarter turn, becomes -0.5 as
            // Bipolar and 0.25 as Turns; any other setting stores 2.5 itself.
            float v = a;
            if (values_ == WavValues::Bipolar) v = a / 5.0f - 1.0f;
            if (values_ == WavValues::Turns) v = a / 10.0f;
            std::uint32_t bits;
            // Takes the float's bit pattern, so that put32 can lay the bytes down in the file's
            // order.
            std::memcpy(&bits, &v, 4);
            put32(buffer_, bits);
        }
    }
    frames_ += rows.size();
    file_.write(buffer_.data(), buffer_.size());
}

void WavWriter::finish() {
    const std::uint64_t data = frames_ * 8;
    const std::uint64_t total = file_.bytes();
    // The sizes are 32-bit fields. Checking before the patches matters, because the cast below
    // would silently wrap a larger number.
    if (total > 4294967295.0)
        throw Failure{StatusOutputFailed, "cannot write " + quotedName(file_.name()) +
                                              ": beyond the 4 GB a WAV file holds"};
    auto patch = [&](std::uint64_t at, std::uint64_t v) {
        std::string b;
        put32(b, static_cast<std::uint32_t>(v));
        // pwrite works at a given position and leaves the file offset alone. A staged output is
        // patched in its temporary copy, before commit sends it on.
        if (::pwrite(file_.fd(), b.data(), 4, static_cast<off_t>(at)) != 4)
            failed("cannot write " + quotedName(file_.name()), errno);
    };
    // The RIFF size counts what comes after itself, so the first 8 bytes, the tag and this field,
    // are left out.
    patch(4, total - 8);
    patch(factAt_, frames_);
    patch(dataAt_, data);
    file_.finish();
}

// Searches PATH the way a shell would and returns the file's path, or an empty string when there
// is none. Plotter::finish can then start exactly this file without another search.
std::string findGnuplot() {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end, so that "/bin:" yields a last, empty entry. An empty entry
    // means the current directory.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/gnuplot";
        struct stat st {};
        // The type is checked because a folder named gnuplot would pass the X_OK test as well.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// Bounds the memory however long the render is. Merging leaves 4096 buckets, still more than three
// for each of the 1160 columns.
constexpr std::size_t maxBuckets = 8192;

// The picture's layout in pixels; every panel spans the same columns.
constexpr int pictureWidth = 1280;
constexpr int left = 90, right = 1250;
constexpr int columns = right - left;

// The angle axes reach this far beyond 0 and 360 degrees, so that a rotor at
// rest at either edge is drawn inside its panel, not under the frame.
constexpr double angleMargin = 20.0;
// Half the thickness of a still rotor's line, 0.8 pixels: in degrees once
// divided by the panel's height in pixels.
constexpr double linePad = 0.8 * (360.0 + 2.0 * angleMargin);

// Unwrapped turns summed from the outputs land a rounding error to either
// side of a whole turn; either way it is the angle 0, drawn at 0.
double frac(double x) {
    // floor rounds downwards, so a value just below a whole turn or below zero also lands in 0 to
    // 1: -0.25 gives 0.75.
    const double f = x - std::floor(x);
    return f > 1.0 - 1e-9 ? 0.0 : f;
}

// One column's range of unwrapped angle as the wrapped segments it covers in
// degrees: all of 0..360 once it spans a turn, else one or two pieces. `pad`
// thickens a still rotor into a visible line, and may reach into the margin.
void angleSegments(double lo, double hi, double pad, double x, std::string& out) {
    // Writes one line of x, lower end and length, which the script draws as a vertical stroke. A
    // rotor still at 90 degrees with a pad of 2.9 gives 87.1 and a length of 5.8; without the pad
    // the length would be 0.
    auto segment = [&](double a, double b, double thick) {
        a = std::max(-thick, a - thick);
        b = std::min(360.0 + thick, b + thick);
        append(out, x);
        out += ' ';
        append(out, a, std::chars_format::fixed, 3);
        out += ' ';
        append(out, b - a, std::chars_format::fixed, 3);
        out += '\n';
    };
    // Every angle, and no more.
    if (hi - lo >= 1.0) {
        // No pad here, as the full band needs no thickening.
        segment(0.0, 360.0, 0.0);
        return;
    }
    const double a = frac(lo) * 360.0;
    // Measured on from a, so it may pass 360. Turns 0.9 to 1.1 give 324 and 396, which are drawn
    // as 324 to 360 and 0 to 36.
    const double b = a + (hi - lo) * 360.0;
    if (b <= 360.0) {
        segment(a, b, pad);
    } else {
        segment(a, 360.0, pad);
        segment(0.0, b - 360.0, pad);
    }
}

// Four decimals place a screen fraction to within about an eighth of a pixel at a width of 1280.
std::string number(double v, int decimals = 4) {
    std::string s;
    append(s, v, std::chars_format::fixed, decimals);
    return s;
}

// Screen fraction of a pixel row counted from the top.
std::string screenY(int px, int height) { return number(1.0 - static_cast<double>(px) / height); }
std::string screenX(int px) { return number(static_cast<double>(px) / pictureWidth); }

// Indexed by rotor, horn first and drum second, matching the titles in the key.
const char* rotorColours[rotorCount] = {"#d95f02", "#1b9e77"};

}  // namespace

// The fine buckets hold about 1/4000 s each: 12 frames at 48000 Hz, 11 at 44100. Low rates would
// round to 0, so the stride is at least 1.
Plotter::Plotter(const std::string& path, std::string gnuplot, double rate)
    : file_(path, true),
      format_(plotFormat(path)),
      gnuplot_(std::move(gnuplot)),
      rate_(rate),
      fineStride_(std::max<std::uint64_t>(1, std::llround(rate / 4000.0))) {
    buckets_.reserve(maxBuckets);
}

// Rows must come in frame order, as each is measured against the one before. The angles are first
// unwrapped into a running count of turns, then kept twice: coarsely in buckets_ for the whole
// render and finely in ring_ for the recent past.
void Plotter::add(const Row& row) {
    double previous[rotorCount];
    float previousHz[rotorCount];
    for (int r = 0; r < rotorCount; ++r) {
        previous[r] = turns_[r];
        // The first row has no predecessor and stands in for its own, so the speed curve does not
        // start with a jump from zero.
        previousHz[r] =
            buckets_.empty() ? static_cast<float>(row.hz[r]) : buckets_.back().hzLast[r];
        if (frames_ == 0) {
            // Starts at the angle itself rather than at 0, so that the fraction of turns_ is the
            // rotor's angle from then on: an output of 2.5 starts at 0.25 turns.
            turns_[r] = row.angle[r] / 10.0;
            previous[r] = turns_[r];
        } else {
            // Forward only, and far less than half a turn a frame: a large
            // drop is a wrap from 10 to 0.
            double d = static_cast<double>(row.angle[r]) - static_cast<double>(last_[r]);
            // From 9.9 to 0.1 the difference is -9.8, which becomes 0.2, or 0.02 turns. A small
            // step back, such as a rounding error, stays below the threshold and is taken as it
            // is.
            if (d < -5.0) d += 10.0;
            turns_[r] += d / 10.0;
        }
        last_[r] = row.angle[r];
    }
    // A bucket's place in the vector stands for its time, so no frame number needs to be stored.
    std::uint64_t index = row.frame / stride_;
    while (index >= maxBuckets) {
        // Twice the frames per bucket: merge neighbours, which stay aligned
        // to multiples of the stride from frame 0.
        for (std::size_t i = 0; i < buckets_.size() / 2; ++i) {
            // Merging in place works because bucket i is written after 2i and 2i+1 have been read.
            // hzFirst stays that of the earlier bucket and hzLast comes from the later one.
            Bucket& a = buckets_[2 * i];
            const Bucket& b = buckets_[2 * i + 1];
            for (int r = 0; r < rotorCount; ++r) {
                a.lo[r] = std::min(a.lo[r], b.lo[r]);
                a.hi[r] = std::max(a.hi[r], b.hi[r]);
                a.hzLo[r] = std::min(a.hzLo[r], b.hzLo[r]);
                a.hzHi[r] = std::max(a.hzHi[r], b.hzHi[r]);
                a.hzLast[r] = b.hzLast[r];
            }
            buckets_[i] = a;
        }
        buckets_.resize(buckets_.size() / 2);
        // Frame 8192 at stride 1 has index 8192, which is too high; after one merge the stride is
        // 2 and the index 4096.
        stride_ *= 2;
        index = row.frame / stride_;
    }
    if (index >= buckets_.size()) {
        // A new bucket starts from the frame before it, so that neighbouring
        // columns join up.
        Bucket b;
        for (int r = 0; r < rotorCount; ++r) {
            b.lo[r] = std::min(previous[r], turns_[r]);
            b.hi[r] = std::max(previous[r], turns_[r]);
            const float hz = static_cast<float>(row.hz[r]);
            b.hzLo[r] = std::min(previousHz[r], hz);
            b.hzHi[r] = std::max(previousHz[r], hz);
            b.hzFirst[r] = previousHz[r];
            b.hzLast[r] = hz;
        }
        b.used = true;
        // Keeps the place in the vector equal to the index should frames have been skipped; script
        // passes over buckets that are not marked as used.
        buckets_.resize(index);
        buckets_.push_back(b);
    } else {
        Bucket& b = buckets_.back();
        for (int r = 0; r < rotorCount; ++r) {
            b.lo[r] = std::min(b.lo[r], turns_[r]);
            b.hi[r] = std::max(b.hi[r], turns_[r]);
            const float hz = static_cast<float>(row.hz[r]);
            b.hzLo[r] = std::min(b.hzLo[r], hz);
            b.hzHi[r] = std::max(b.hzHi[r], hz);
            b.hzLast[r] = hz;
        }
    }

    const std::uint64_t fine = row.frame / fineStride_;
    // The number of fine buckets that cover a close view and one second more. rest can only copy
    // what the ring still holds, so this has to reach back past the time it takes to notice a
    // rest.
    const std::uint64_t keep = static_cast<std::uint64_t>((zoomBefore + zoomAfter + 1.0) * rate_ /
                                                          static_cast<double>(fineStride_));
    for (int r = 0; r < rotorCount; ++r) {
        std::deque<Fine>& ring = ring_[r];
        // A new fine bucket starts from the turn count of the frame before, as the coarse ones do,
        // so that its stroke meets its neighbour.
        if (ring.empty() || ring.back().index != fine) {
            ring.push_back(
                {fine, std::min(previous[r], turns_[r]), std::max(previous[r], turns_[r])});
        } else {
            ring.back().lo = std::min(ring.back().lo, turns_[r]);
            ring.back().hi = std::max(ring.back().hi, turns_[r]);
        }
        while (ring.front().index + keep < fine) ring.pop_front();
    }
    // Doubles as the sign that a first row has been seen, so it changes after both rotors are
    // done.
    frames_ = row.frame + 1;
}

// Copies the fine buckets around the rest out of the ring, which goes on dropping old ones. Rows
// added later do not reach this view, so the time after the rest must have been added before the
// call.
void Plotter::rest(int rotor, std::uint64_t frame, double degrees) {
    ++restCount_;
    const double from = static_cast<double>(frame) - zoomBefore * rate_;
    const double to = static_cast<double>(frame) + zoomAfter * rate_;
    Zoom z{rotor, frame, degrees, {}};
    for (const Fine& f : ring_[rotor]) {
        // The window is half open: a bucket starting at the left edge belongs to it, one at the
        // right edge does not. For a rest early in the render the window starts before frame 0 and
        // simply holds less.
        const double at = static_cast<double>(f.index * fineStride_);
        if (at >= from && at < to) z.fine.push_back(f);
    }
    zooms_.push_back(std::move(z));
    // The oldest view gives way, so the last maxZooms rests are shown, while restCount_ goes on
    // counting them all.
    if (zooms_.size() > maxZooms) zooms_.erase(zooms_.begin());
}

// Builds the whole gnuplot input as one string, with the numbers in inline data blocks so that no
// data file is needed. The speed panel comes first, then a strip of angles for each rotor, then
// the close views if there was a rest. Settings carry over from panel to panel, so each part
// unsets what the next must not show.
std::string Plotter::script(const Summary& summary, const PlotText& text) const {
    const bool zoomed = !zooms_.empty();
    // The extra 260 pixels hold the row of close views.
    const int height = zoomed ? 1060 : 800;
    // The lower limit keeps the time axis from being empty and pixelX from dividing by zero when
    // nothing was rendered.
    const double seconds = std::max(static_cast<double>(frames_) / rate_, 1e-3);
    // Time in the unit that keeps the axis readable.
    double unit = 1.0;
    const char* unitName = "s";
    // 900 s is still shown in seconds, 1200 s as 20 min, and from just above 3 hours the axis is
    // in hours.
    if (seconds > 3.0 * 3600.0) {
        unit = 3600.0;
        unitName = "h";
    } else if (seconds > 900.0) {
        unit = 60.0;
        unitName = "min";
    }

    // Each column holds the buckets that start within it.
    struct Column {
        bool used = false;
        double lo[rotorCount], hi[rotorCount];
        float hzLo[rotorCount], hzHi[rotorCount], hzFirst[rotorCount], hzLast[rotorCount];
    };
    std::vector<Column> cols(columns);
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        const Bucket& b = buckets_[i];
        if (!b.used) continue;
        const double start = static_cast<double>(i * stride_);
        // With 48000 frames and a stride of 8, bucket 3000 starts at frame 24000 and goes to
        // column 580 of 1160. The minimum guards the last column against rounding.
        const std::size_t c = std::min<std::size_t>(
            columns - 1, static_cast<std::size_t>(start / static_cast<double>(frames_) * columns));
        Column& col = cols[c];
        for (int r = 0; r < rotorCount; ++r) {
            // The first bucket in a column sets the ranges and hzFirst, later ones only widen the
            // ranges. hzLast is taken from each in turn, so the last one stays.
            if (!col.used) {
                col.lo[r] = b.lo[r];
                col.hi[r] = b.hi[r];
                col.hzLo[r] = b.hzLo[r];
                col.hzHi[r] = b.hzHi[r];
                col.hzFirst[r] = b.hzFirst[r];
            } else {
                col.lo[r] = std::min(col.lo[r], b.lo[r]);
                col.hi[r] = std::max(col.hi[r], b.hi[r]);
                col.hzLo[r] = std::min(col.hzLo[r], b.hzLo[r]);
                col.hzHi[r] = std::max(col.hzHi[r], b.hzHi[r]);
            }
            col.hzLast[r] = b.hzLast[r];
        }
        col.used = true;
    }
    // The middle of the column, in the unit of the axis.
    auto columnTime = [&](std::size_t c) {
        return (static_cast<double>(c) + 0.5) / columns * seconds / unit;
    };

    std::string s;
    if (format_ == PlotFormat::Svg) {
        // noenhanced makes gnuplot print characters such as _ and ^ in the labels as they are.
        s += "set terminal svg size " + std::to_string(pictureWidth) + "," +
             std::to_string(height) + " font 'sans,11' noenhanced background '#ffffff'\n";
    } else {
        s += "set terminal pngcairo size " + std::to_string(pictureWidth) + "," +
             std::to_string(height) + " font 'sans,10' noenhanced\n";
    }
    s += "set encoding utf8\nset output\n";  // standard output, which is the temporary file

    // Speeds: each column's range, drawn in the order the frames went
    // through it, so steps show as steps.
    float top = 1.0f;
    s += "$speed << EOD\n";
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const Column& col = cols[c];
        if (!col.used) continue;
        // Two points at the same time make a vertical stroke. A column rising from 0.8 to 6.7 Hz
        // lists 0.8 first, a falling one 6.7, so the line enters and leaves it on the right side.
        for (int pass = 0; pass < 2; ++pass) {
            append(s, columnTime(c));
            for (int r = 0; r < rotorCount; ++r) {
                const bool rising = col.hzFirst[r] <= col.hzLast[r];
                const float v = (pass == 0) == rising ? col.hzLo[r] : col.hzHi[r];
                s += ' ';
                append(s, v, std::chars_format::fixed, 5);
                // Starts from 1 Hz, so the axis keeps a sensible height when no rotor moves.
                top = std::max(top, col.hzHi[r]);
            }
            s += '\n';
        }
    }
    s += "EOD\n";
    const int stripHeight = 110;
    for (int r = 0; r < rotorCount; ++r) {
        s += std::string("$angle") + rotorNames[r] + " << EOD\n";
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (cols[c].used)
                angleSegments(cols[c].lo[r], cols[c].hi[r], linePad / stripHeight, columnTime(c),
                              s);
        s += "EOD\n";
    }

    const std::vector<Mark>& marks = summary.marks();
    s += "set multiplot\n";
    // The ids from 901 on are set apart from those counted up from 1, which are unset again after
    // the speed panel.
    s += "set label 901 " + quoted(text.title) + " at screen 0.5, screen " + screenY(22, height) +
         " center font 'sans,14'\n";
    s += "set label 902 " + quoted(text.settings) + " at screen 0.5, screen " +
         screenY(44, height) + " center\n";
    const std::string caption =
        "Angles: each pixel column shows every angle its frames passed through; a full band is a "
        "turn or more "
        "per column. Dashed lines: events. Dots: a rotor reaches its speed; triangles: a rotor "
        "comes to rest.";
    s += "set label 903 " + quoted(caption) + " at screen 0.5, screen " +
         screenY(height - 14, height) + " center font 'sans,9'\n";
    // Fixed margins line up the time axes of the stacked panels, whatever the width of their tick
    // labels.
    s += "set lmargin at screen " + screenX(left) + "\nset rmargin at screen " + screenX(right) +
         "\n";
    s += "set grid\nset key top right horizontal opaque box samplen 2 width 1\n";
    // Labels on a white ground, readable where a curve passes under them.
    s += "set style textbox opaque noborder margins 1,1\n";
    s += "set xrange [0:" + number(seconds / unit, 6) + "]\n";
    int id = 1;
    // Arrows 1 up to the number of events. They stay set through the angle strips, so the dashed
    // lines run down the whole stack.
    for (const Mark& m : marks) {
        const std::string t = number(static_cast<double>(m.frame) / rate_ / unit, 6);
        s += "set arrow " + std::to_string(id++) + " from " + t + ", graph 0 to " + t +
             ", graph 1 nohead dashtype 2 linecolor rgb '#707070'\n";
    }

    // The speed panel, with the events named and the summary's moments marked.
    s += "set tmargin at screen " + screenY(70, height) + "\nset bmargin at screen " +
         screenY(420, height) + "\n";
    // Labels are placed in pixels: the panel's axes map time and speed onto
    // the same pixels gnuplot draws them on.
    const double panelTop = 70.0, panelBottom = 420.0;
    // The upper part of the panel is left free for labels: a top speed of 5 Hz gives an axis up to
    // 7 Hz.
    const double speedTop = top * 1.4;
    // A little below 0, so that a rotor at rest, and its mark, lie inside the panel.
    const double speedBottom = -0.03 * speedTop;
    // Takes seconds, not the unit of the axis; half the render time gives 90 + 580 = 670.
    auto pixelX = [&](double t) { return left + t / seconds * columns; };
    // Pixels count downwards, so speedTop maps to 70 and speedBottom to 420. The yrange set
    // further down has to use the same two speeds, or marks and curves drift apart.
    auto pixelY = [&](double hz) {
        return panelBottom -
               (hz - speedBottom) / (speedTop - speedBottom) * (panelBottom - panelTop);
    };
    auto screenAt = [&](double x, double y) {
        return "screen " + number(x / pictureWidth, 5) + ", screen " + number(1.0 - y / height, 5);
    };
    LabelLayout layout(
        {static_cast<double>(left), panelTop, static_cast<double>(right), panelBottom});
    // The corner where gnuplot draws the key.
    layout.keepClear({right - 170.0, panelTop, static_cast<double>(right), panelTop + 26.0});
    std::string labels;
    // Labels and arrows are numbered separately in gnuplot, so the count may start again. Leaders
    // share their numbers with the event lines and start after them.
    id = 1;
    // Arrow ids, after the events', of the lines that lead from a label
    // moved away to its point.
    const int leaderBase = static_cast<int>(marks.size()) + 1;
    int leader = leaderBase;
    // Collected apart from s, to be added once every box has been placed. The text starts 2 pixels
    // inside its box and is centred in height.
    auto label = [&](const std::string& text, const Box& b, const char* colour) {
        labels += "set label " + std::to_string(id++) + " " + quoted(text) + " at " +
                  screenAt(b.left + 2.0, (b.top + b.bottom) / 2.0) + " left boxed front";
        if (colour != nullptr) labels += std::string(" textcolor rgb '") + colour + "'";
        labels += "\n";
    };

    // The summary's moments first, so they sit next to their points; the
    // points themselves stay clear of every label.
    struct Moment {
        // The point in picture pixels, not in time and speed.
        double x, y;
        int rotor;
        bool reached;
        std::string text;
    };
    std::vector<Moment> moments;
    for (int r = 0; r < rotorCount; ++r) {
        for (const Summary::Outcome& o : summary.outcomes(r)) {
            if (o.kind != Summary::Outcome::Reached && o.kind != Summary::Outcome::Rested) continue;
            if (summary.returnedInTime(o)) continue;
            const bool reached = o.kind == Summary::Outcome::Reached;
            const double t = static_cast<double>(o.frame) / rate_;
            // The time since the event that the outcome belongs to: an event at frame 48000 and an
            // outcome at frame 96000 are 1 s apart at 48000 Hz.
            const double after = static_cast<double>(o.frame - marks[o.mark].frame) / rate_;
            char buf[64];
            if (reached)
                std::snprintf(buf, sizeof buf, "%.4g Hz, %.3f s", o.target, after);
            else
                std::snprintf(buf, sizeof buf, "rest %.1f°, %.3f s", o.value, after);
            moments.push_back({pixelX(t), pixelY(reached ? o.target : 0.0), r, reached, buf});
        }
    }
    // Every point is reserved before the first label is placed; otherwise an early label could
    // cover a later point.
    for (const Moment& m : moments) layout.keepClear({m.x - 6.0, m.y - 6.0, m.x + 6.0, m.y + 6.0});
    const std::size_t maxMomentLabels = 40;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const Moment& m = moments[i];
        s += "set label " + std::to_string(id++) + " '' at " + screenAt(m.x, m.y) +
             " point pointtype " + (m.reached ? "7" : "9") + " pointsize 1.6 linecolor rgb '" +
             rotorColours[m.rotor] + "' front\n";
        // Further moments keep their mark but get no text, so that a long script does not bury the
        // curves.
        if (i >= maxMomentLabels) continue;
        // Horn labels above their point, drum labels below it (a rest lies
        // on the axis: both above); further away in that direction, then
        // the other, where that place is taken. Near the right edge they
        // lead up to the point.
        const double dir = m.rotor == 0 || !m.reached ? -1.0 : 1.0;
        std::vector<double> centres;
        // Half a line and 2 pixels bring the centre of the label just clear of its point.
        const double near = LabelLayout::lineHeight * 0.5 + 2.0;
        for (int k = 0; k < 12; ++k)
            centres.push_back(m.y + dir * (near + k * LabelLayout::lineHeight));
        for (int k = 0; k < 12; ++k)
            centres.push_back(m.y - dir * (near + k * LabelLayout::lineHeight));
        const std::optional<Box> b =
            layout.place(m.x, centres, LabelLayout::width(m.text), m.x < left + 0.8 * columns);
        // With no free place the label is left out; the mark above has been written already.
        if (!b) continue;
        label(m.text, *b, rotorColours[m.rotor]);
        const double cy = (b->top + b->bottom) / 2.0;
        // Up to a line and a half away the label is plainly beside its point; beyond that a thin
        // line joins them.
        if (std::fabs(cy - m.y) > 1.5 * LabelLayout::lineHeight) {
            // The line ends at the side of the box that faces the point.
            const double ex = b->left > m.x ? b->left : b->right;
            labels += "set arrow " + std::to_string(leader++) + " from " + screenAt(m.x, m.y) +
                      " to " + screenAt(ex, cy) + " nohead linewidth 0.5 linecolor rgb '" +
                      rotorColours[m.rotor] + "' front\n";
        }
    }
    // The events along the top, beside their dashed lines, in rows downwards.
    const std::size_t maxEventLabels = 24;
    // Placed after the moments, so these labels take the room that is left. Events beyond the
    // limit still have their dashed line.
    for (std::size_t i = 0; i < marks.size() && i < maxEventLabels; ++i) {
        const double x = pixelX(static_cast<double>(marks[i].frame) / rate_);
        std::vector<double> centres;
        for (int k = 0; k < 20; ++k)
            centres.push_back(panelTop + 4.0 + LabelLayout::lineHeight * (0.5 + k));
        const std::string& text = marks[i].label;
        if (const std::optional<Box> b =
                layout.place(x, centres, LabelLayout::width(text), x < left + 0.8 * columns))
            label(text, *b, nullptr);
    }
    s += labels;
    // The empty format hides the time labels here and in the first strip; the last strip puts them
    // back, as all of them share one axis.
    s += "set ylabel 'speed (Hz)'\nset format x ''\nset yrange [" + number(speedBottom) + ":" +
         number(speedTop) + "]\n";
    s += "plot $speed using 1:2 with lines linewidth 2 linecolor rgb '" +
         std::string(rotorColours[0]) +
         "' title 'horn', '' using 1:3 with lines linewidth 2 linecolor rgb '" + rotorColours[1] +
         "' title 'drum'\n";
    // Labels and leaders belong to the speed panel alone and would be drawn again in each later
    // one. The event arrows below leaderBase are kept for the strips.
    for (int i = 1; i < id; ++i) s += "unset label " + std::to_string(i) + "\n";
    for (int i = leaderBase; i < leader; ++i) s += "unset arrow " + std::to_string(i) + "\n";

    // One strip of angles per rotor.
    s += "set yrange [" + number(-angleMargin, 0) + ":" + number(360.0 + angleMargin, 0) +
         "]\nset ytics 0, 90, 360\nunset key\n";
    for (int r = 0; r < rotorCount; ++r) {
        // The strips lie at 440 to 550 and 570 to 680 pixels, 20 apart.
        const int topPx = 440 + r * (stripHeight + 20);
        s += "set tmargin at screen " + screenY(topPx, height) + "\nset bmargin at screen " +
             screenY(topPx + stripHeight, height) + "\n";
        s += std::string("set ylabel '") + rotorNames[r] + " angle (°)'\n";
        if (r == rotorCount - 1)
            s += std::string("set format x '%g'\nset xlabel 'time (") + unitName + ")'\n";
        // Each data line becomes a vertical stroke: column 2 is the lower end, (0) the step in x
        // and column 3 the length.
        s += std::string("plot $angle") + rotorNames[r] +
             " using 1:2:(0):3 with vectors nohead linewidth 1 "
             "linecolor rgb '" +
             rotorColours[r] + "'\n";
    }
    // The event lines are placed in render time, while the close views count from their own rest,
    // so they must go.
    s += "unset arrow\nunset xlabel\n";

    // Close views of the seconds before each rest.
    if (zoomed) {
        const int gap = 70;
        const int n = static_cast<int>(zooms_.size());
        // The views share the full width: one takes all 1160 pixels, three take (1160 - 2 * 70) /
        // 3 = 340 each.
        const int width = (columns - (n - 1) * gap) / n;
        for (int k = 0; k < n; ++k) {
            const Zoom& z = zooms_[static_cast<std::size_t>(k)];
            const std::string name = std::string("$zoom") + std::to_string(k);
            s += name + " << EOD\n";
            // Columns of this panel, each holding the fine buckets that start in it.
            std::vector<std::pair<double, double>> zc(static_cast<std::size_t>(width), {NAN, NAN});
            const double from = static_cast<double>(z.frame) - zoomBefore * rate_;
            const double span = (zoomBefore + zoomAfter) * rate_;
            for (const Fine& f : z.fine) {
                const double at = static_cast<double>(f.index * fineStride_);
                // Kept within the panel at both ends, because casting a negative double to an
                // unsigned type is undefined and a bucket at the very end would land past the last
                // column.
                const std::size_t c = std::min<std::size_t>(
                    static_cast<std::size_t>(width - 1),
                    static_cast<std::size_t>(std::max(0.0, (at - from) / span * width)));
                auto& [lo, hi] = zc[c];
                // NAN marks a column that nothing has fallen into yet; the first bucket replaces
                // it and later ones widen the range.
                lo = std::isnan(lo) ? f.lo : std::min(lo, f.lo);
                hi = std::isnan(hi) ? f.hi : std::max(hi, f.hi);
            }
            for (std::size_t c = 0; c < zc.size(); ++c) {
                if (std::isnan(zc[c].first)) continue;
                // Seconds from the rest at the middle of the column, so the rest itself is at 0
                // and the time before it is negative.
                const double x =
                    -zoomBefore + (static_cast<double>(c) + 0.5) / width * (zoomBefore + zoomAfter);
                // 190 is the height of this panel, from 770 to 960 pixels; dividing by it gives
                // the line the same thickness as in the strips.
                angleSegments(zc[c].first, zc[c].second, linePad / 190.0, x, s);
            }
            s += "EOD\n";
            const int x0 = left + k * (width + gap);
            s += "set lmargin at screen " + screenX(x0) + "\nset rmargin at screen " +
                 screenX(x0 + width) + "\n";
            s += "set tmargin at screen " + screenY(770, height) + "\nset bmargin at screen " +
                 screenY(960, height) + "\n";
            s += "set xrange [" + number(-zoomBefore) + ":" + number(zoomAfter) +
                 "]\nset xtics 0.5\n";
            s += "set xlabel 'seconds from the rest'\nset ylabel '" +
                 std::string(rotorNames[z.rotor]) + " angle (°)'\n";
            char title[128];
            std::snprintf(title, sizeof title, "%s at rest at %.1f° from %.3f s",
                          rotorNames[z.rotor], z.degrees, static_cast<double>(z.frame) / rate_);
            s += "set title " + quoted(title) + (n > 2 ? " font 'sans,9'" : "") + "\n";
            // The rest angle as a dashed line; a rest at 0 is at 360 too, where
            // the last turn up to it ends.
            const double rest = 360.0 * frac(z.degrees / 360.0);
            std::vector<double> targets{rest};
            if (rest == 0.0) targets.push_back(360.0);
            // Arrow 1 is the rest angle and arrow 2 the moment of the rest, so the second line at
            // 360 degrees takes number 3.
            int arrow = 3;
            for (const double at : targets)
                s += "set arrow " + std::to_string(at == rest ? 1 : arrow++) +
                     " from graph 0, first " + number(at) + " to graph 1, first " + number(at) +
                     " nohead dashtype 2 linecolor rgb '#404040'\n";
            s += "set arrow 2 from 0, graph 0 to 0, graph 1 nohead dashtype 3 linecolor rgb "
                 "'#404040'\n";
            s += "plot " + name +
                 " using 1:2:(0):3 with vectors nohead linewidth 1 linecolor rgb '" +
                 rotorColours[z.rotor] + "'\n";
            // Frees the arrow numbers and the title for the next view.
            s += "unset arrow\nunset title\n";
        }
        if (restCount_ > zooms_.size()) {
            s += "set label 904 " +
                 quoted("close views of the last " + std::to_string(zooms_.size()) + " of " +
                        std::to_string(restCount_) + " rests") +
                 " at screen 0.5, screen " + screenY(745, height) + " center\n";
        }
    }
    s += "unset multiplot\n";
    return s;
}

// Runs gnuplot once over the finished script and waits for it. The picture counts as drawn when
// the script was taken in full, the exit status is 0 and the file begins like its format;
// otherwise gnuplot's own messages go into the Failure.
void Plotter::finish(const Summary& summary, const PlotText& text) {
    const std::string body = script(summary, text);
    int in[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of gnuplot. If it inherited the write end, it
    // would never see the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        failed("cannot run gnuplot for " + quotedName(file_.name()), errno);
    // A file rather than a second pipe: the messages are read after gnuplot has ended, and a pipe
    // that filled up before then would block it.
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr) failed("cannot run gnuplot for " + quotedName(file_.name()), errno);

    // gnuplot reads the script from a pipe and writes the picture to standard
    // output, straight into the temporary file: no shell, and no user path
    // inside the script.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, file_.fd(), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    char* argv[] = {const_cast<char*>(gnuplot_.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // posix_spawn returns the error number itself and need not set errno.
    if (spawned != 0) {
        ::close(in[1]);
        std::fclose(errors);
        failed("cannot run " + gnuplot_ + " for " + quotedName(file_.name()), spawned);
    }
    bool sent = true;
    for (std::size_t done = 0; done < body.size();) {
        const ssize_t n = ::write(in[1], body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            sent = false;  // gnuplot quit early; its messages say why
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    // The write end has been closed by now. gnuplot reads until its input ends, so waiting with
    // the pipe still open could last forever.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::string message;
    // gnuplot wrote through a copy of the same descriptor, which shares the file offset, so
    // reading has to go back to the start.
    std::rewind(errors);
    char buf[512];
    std::size_t n;
    // Reads in pieces of 512 and stops once 4000 bytes are reached, so at most 4096 bytes get into
    // the message.
    while ((n = std::fread(buf, 1, sizeof buf, errors)) > 0 && message.size() < 4000)
        message.append(buf, n);
    std::fclose(errors);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();

    char head[8] = {};
    // Read from position 0 whatever the offset is, which gnuplot's writing has moved. An exit
    // status of 0 is not taken as proof that there is a picture.
    const ssize_t got = ::pread(file_.fd(), head, sizeof head, 0);
    const bool drawn =
        format_ == PlotFormat::Svg
            ? got >= 5 && (std::memcmp(head, "<?xml", 5) == 0 || std::memcmp(head, "<svg", 4) == 0)
            : got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !drawn) {
        throw Failure{StatusOutputFailed, "gnuplot (" + gnuplot_ + ") failed to draw " +
                                              quotedName(file_.name()) +
                                              (message.empty() ? std::string() : ": " + message)};
    }
    // Comes after the check, as the temporary may be closed from here on.
    file_.finish();
}

}  // namespace render
