#include "output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "failure.h"

namespace render {
namespace {

// The one place "-" is put in words.
std::string shownName(const std::string& name) {
    return name == "-" ? std::string("standard output") : name;
}

std::string quotedName(const std::string& name) {
    return name == "-" ? shownName(name) : "'" + name + "'";
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && fd == STDOUT_FILENO) throw Failure{StatusClosedPipe, ""};
            outputFailed("cannot write " + quotedName(name), errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A named temporary beside the target, for mkostemp: hidden, and named after
// the file it is to replace.
std::string temporaryPattern(const std::string& folder, const std::string& base) {
    return folder + "." + base + ".tmp-XXXXXX";
}

// Follows symbolic links to the name that is finally written: an existing
// file, or a new name (a link may point at one that does not exist yet).
std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/') target.insert(0, folderOf(path));
        path = std::move(target);
    }
    return path;  // a loop: opening it reports ELOOP
}

// An output that would replace a file the render reads.
Failure readFileOutput(const std::string& option, const std::string& name, const ReadFile& read) {
    return Failure{StatusBadInput, option + " " + name + " is " + read.what +
                                       ", which this render reads; give the output another name"};
}

}  // namespace

[[noreturn]] void outputFailed(const std::string& what, int err) {
    throw Failure{StatusOutputFailed, what + ": " + std::strerror(err)};
}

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
        id.discards = S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
                      S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
        return id;
    }
    id.path = resolveLinks(name);
    const std::string folder = folderOf(id.path);
    char real[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), real) != nullptr)
        id.path = std::string(real) + "/" + baseOf(id.path);
    return id;
}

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

void checkReadFilesKept(const OutputNames& outputs, const std::vector<ReadFile>& read) {
    for (const auto& [option, name] : outputs) {
        const OutputIdentity id = identify(name);
        if (!id.exists) continue;
        for (const ReadFile& r : read)
            if (id.device == r.device && id.inode == r.inode) throw readFileOutput(option, name, r);
    }
}

OutputFile::OutputFile(std::string name, bool seekable) : name_(std::move(name)) {
    const OutputIdentity out = identify("-");
    struct stat st {};
    // stat follows every link the way open does, /proc's and /dev/fd's too.
    const bool exists = name_ != "-" && ::stat(name_.c_str(), &st) == 0;
    if (name_ == "-" ||
        (exists && out.exists && st.st_dev == out.device && st.st_ino == out.inode)) {
        // "-", or another name for what standard output already is (/dev/stdout).
        kind_ = Stdout;
        fd_ = STDOUT_FILENO;
    } else if (exists && S_ISDIR(st.st_mode)) {
        outputFailed("cannot write " + quotedName(name_), EISDIR);
    } else if (exists && !S_ISREG(st.st_mode)) {
        kind_ = Direct;
        openDirect(name_, S_ISSOCK(st.st_mode));
    } else {
        openReplacement(exists ? &st : nullptr);
    }
    if (kind_ != Replace && seekable) stage();
}

void OutputFile::openReplacement(const struct stat* old) {
    const bool exists = old != nullptr;
    replaces_ = exists;
    target_ = resolveLinks(name_);
    const std::string base = baseOf(target_);
    if (base.empty()) outputFailed("cannot write " + quotedName(name_), EISDIR);
    // In the target's own folder, so the final rename stays on one file
    // system and is atomic; with no name until then, so a kill or a power cut
    // leaves nothing.
    const std::string folder = folderOf(target_);
    // Without /proc (a bare chroot) such a file could not be given a name.
    static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    if (linkable)
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        // A file system with no unnamed files; and where no file can be made
        // at all, mkostemp says why.
        std::string temp = temporaryPattern(folder, base);
        fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ < 0)
            outputFailed(
                "cannot write " + quotedName(name_) + ": " +
                    (exists ? "no temporary file can be made in '" : "no file can be made in '") +
                    (folder.empty() ? std::string(".") : folder) + "'" +
                    (exists ? " to replace it safely" : ""),
                errno);
        temp_ = temp;
    }
    if (exists) {
        // The replacement keeps the old file's permissions and, where
        // allowed, its owner.
        ::fchmod(fd_, old->st_mode & 07777);
        if (::fchown(fd_, old->st_uid, old->st_gid) != 0) {
        }
    } else if (!unnamed_) {
        // mkostemp makes the file private; a new output gets the permissions
        // any newly created file would, as the unnamed one has from open.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
}

int OutputFile::linkAs(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    // By the descriptor itself, where allowed (CAP_DAC_READ_SEARCH).
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : err;
}

void OutputFile::linkIntoPlace() {
    const auto failed = [this](int err) {
        outputFailed("cannot replace '" + target_ + "' with the finished " + quotedName(name_),
                     err);
    };
    if (!replaces_) {
        // No file to keep: the new one takes its name at once.
        const int err = linkAs(target_);
        if (err == 0) {
            temp_ = target_;
            return;
        }
        if (err != EEXIST) failed(err);
        // A file of that name has been made since: replaced as any other.
    }
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string pattern = temporaryPattern(folderOf(target_), baseOf(target_));
    for (int attempt = 0;; ++attempt) {
        std::string temp = pattern;
        for (std::size_t i = temp.size() - 6; i < temp.size(); ++i)
            temp[i] = letters[random() % (sizeof letters - 1)];
        const int err = linkAs(temp);
        if (err == 0) {
            temp_ = temp;
            return;
        }
        if (err != EEXIST || attempt == 100) failed(err);
    }
}

void OutputFile::closeTemporary() {
    if (fd_ < 0) return;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) outputFailed("cannot write " + quotedName(name_), errno);
}

void OutputFile::openDirect(const std::string& path, bool socket) {
    if (socket) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            outputFailed("cannot connect to socket " + quotedName(name_), ENAMETOOLONG);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) outputFailed("cannot connect to socket " + quotedName(name_), errno);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            outputFailed("cannot connect to socket " + quotedName(name_), err);
        }
        return;
    }
    // No O_CREAT and no O_TRUNC: the node stays what it is. A FIFO waits here
    // for its reader.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) outputFailed("cannot open " + quotedName(name_) + " for writing", errno);
}

void OutputFile::stage() {
    targetFd_ = fd_;
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string temp = dir + "/vortalix-render-XXXXXX";
        fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(temp.c_str());
    }
    if (fd_ < 0)
        outputFailed("cannot write " + quotedName(name_) + ": no temporary file can be made in '" +
                         dir + "'",
                     errno);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (targetFd_ >= 0 && targetFd_ != STDOUT_FILENO) ::close(targetFd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::string OutputFile::shown() const { return shownName(name_); }

std::string OutputFile::quoted() const { return quotedName(name_); }

void OutputFile::write(const char* data, std::size_t size) {
    writeAll(fd_, data, size, name_);
    bytes_ += size;
}

void OutputFile::finish() {
    if (kind_ == Replace && !unnamed_) closeTemporary();
}

void OutputFile::commit() {
    if (kind_ == Replace) {
        if (unnamed_) linkIntoPlace();
        // The destructor removes the temporary should this fail.
        closeTemporary();
        if (temp_ != target_ && ::rename(temp_.c_str(), target_.c_str()) != 0)
            outputFailed("cannot replace '" + target_ + "' with the finished " + quotedName(name_),
                         errno);
        committed_ = true;
        return;
    }
    if (targetFd_ >= 0) {
        // Copy what was staged.
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            outputFailed("cannot write " + quotedName(name_), errno);
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) outputFailed("cannot write " + quotedName(name_), errno);
            if (n == 0) break;
            writeAll(targetFd_, buf, static_cast<std::size_t>(n), name_);
        }
        ::close(fd_);
        fd_ = targetFd_;
        targetFd_ = -1;
    }
    if (fd_ != STDOUT_FILENO) {
        const int r = ::close(fd_);
        fd_ = -1;
        if (r != 0) outputFailed("cannot write " + quotedName(name_), errno);
    }
    committed_ = true;
}

}  // namespace render
