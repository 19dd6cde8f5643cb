// The files a render writes. A regular file (or a new name) is written to an
// unnamed temporary file in its own folder, given a name and renamed over the
// target only once every output is complete, keeping the old file's
// permissions: a failed, interrupted or killed render leaves the old contents
// as they were and no new file. Where the folder's file system has no unnamed
// files, the temporary is named ".NAME.tmp-XXXXXX" from the start (only a kill
// leaves it behind). A symbolic link is followed, and its target replaced the
// same way. Anything else (a device, a FIFO, a socket) and "-" (standard
// output) is written straight through.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"

namespace render {

// Throws Failure (StatusOutputFailed): `what`, then the system's word for `err`.
[[noreturn]] void outputFailed(const std::string& what, int err);

// What a name given for an output refers to: device and inode for an existing
// file (standard output for "-"), or the resolved folder and name for a new
// one, so that two spellings of one file compare equal.
struct OutputIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool regular = true;    // a regular file, or a new name that will be one
    bool discards = false;  // the null device, under any name
    nlink_t links = 1;
    bool operator==(const OutputIdentity& o) const {
        return exists == o.exists &&
               (exists ? device == o.device && inode == o.inode : path == o.path);
    }
};
OutputIdentity identify(const std::string& name);

using OutputNames = std::vector<std::pair<std::string, std::string>>;  // (option, name)

// Throws Failure (StatusBadInput) when two outputs name one file (the null
// device may take any number), or an output is a file with other names: it
// would be replaced under this name only, and writing into it instead would
// change what the other names hold, so it is refused.
void checkOutputs(const OutputNames& outputs);

// Throws Failure (StatusBadInput) when an output names one of `read`.
void checkReadFilesKept(const OutputNames& outputs, const std::vector<ReadFile>& read);

class OutputFile {
public:
    // `seekable`: the writer must be able to seek and read back (a WAV header
    // written last, a picture checked). A target written straight through is
    // then staged in an unnamed temporary file and copied at commit. Throws
    // Failure (StatusOutputFailed).
    OutputFile(std::string name, bool seekable);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // The name as messages show it: "standard output" for "-".
    std::string shown() const;
    // The same, a file's name in quotes.
    std::string quoted() const;
    void write(const char* data, std::size_t size);
    std::uint64_t bytes() const { return bytes_; }
    // Written straight through, not replaced at commit.
    bool direct() const { return kind_ != Replace && targetFd_ < 0; }
    // The writer is done: closes a named temporary file, reporting a write
    // error. An unnamed one stays open until commit, or it would be gone.
    void finish();
    // Names an unnamed temporary and renames it into place, or copies what
    // was staged to the target.
    void commit();

private:
    enum Kind { Replace, Direct, Stdout };
    void openDirect(const std::string& path, bool socket);
    // A Replace: a temporary file beside the target, with the permissions of
    // `old`, the file it replaces (none for a new name).
    void openReplacement(const struct stat* old);
    void stage();
    // Gives the unnamed temporary `name`; returns 0 or the errno of the failure.
    int linkAs(const std::string& name) const;
    // An unnamed temporary in place: under the target's name if there was no
    // file, else under a temporary name, then renamed over it.
    void linkIntoPlace();
    // Closes a Replace's temporary file, reporting a write error.
    void closeTemporary();

    std::string name_;
    Kind kind_ = Replace;
    std::string target_;     // the file a Replace renames over, links resolved
    std::string temp_;       // the temporary's name, once it has one
    bool unnamed_ = false;   // opened with no name (O_TMPFILE)
    bool replaces_ = false;  // there was a file to replace when it was opened
    int fd_ = -1;            // where the writer writes
    int targetFd_ = -1;      // a Direct or Stdout target, when the writer writes a staged copy
    std::uint64_t bytes_ = 0;
    bool committed_ = false;
};

}  // namespace render
