#include "outputs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "failure.h"

extern char** environ;

namespace render {
namespace {

[[noreturn]] void failed(const std::string& what, const std::string& path, int err) {
    throw Failure{StatusOutputFailed, "cannot " + what + " '" + path + "': " + std::strerror(err)};
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed("write", path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

template <class T, class... Format>
void append(std::string& out, T value, Format... format) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format...);
    out.append(buf, r.ptr);
}

// A gnuplot single-quoted string: no escapes are processed inside, and a
// quote is written twice. Control characters have no place in a label.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "''";
        else if (static_cast<unsigned char>(c) >= 0x20) q += c;
    }
    return q + "'";
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    struct stat st {};
    if (base.empty() || (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        failed("write", target_, EISDIR);
    // Hidden and in the same folder, so the final rename stays on one file
    // system and is atomic.
    std::string name = dir + "." + base + ".tmp-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) failed("write", target_, errno);
    temp_ = name;
    // mkostemp makes the file private; the result should get the permissions
    // any newly created file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::close() {
    if (fd_ < 0) return;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) failed("write", target_, errno);
}

void AtomicFile::commit() {
    close();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) failed("write", target_, errno);
    committed_ = true;
}

CsvWriter::CsvWriter(const std::string& path, double rate) : file_(path), rate_(rate) {
    buffer_ = "frame,time,horn,drum,hornHz,drumHz\n";
}

void CsvWriter::write(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        append(buffer_, r.frame);
        buffer_ += ',';
        append(buffer_, static_cast<double>(r.frame) / rate_, std::chars_format::fixed, 7);
        // Outputs in their shortest exact form: read back, they are the very
        // floats the plugin wrote.
        for (float a : r.angle) {
            buffer_ += ',';
            append(buffer_, a);
        }
        for (double hz : r.hz) {
            buffer_ += ',';
            append(buffer_, hz, std::chars_format::fixed, 6);
        }
        buffer_ += '\n';
    }
    if (buffer_.size() > (1u << 20)) flush();
}

void CsvWriter::flush() {
    writeAll(file_.fd(), buffer_.data(), buffer_.size(), file_.target());
    buffer_.clear();
}

void CsvWriter::finish() {
    flush();
    file_.close();
}

WavWriter::WavWriter(const std::string& path, double rate) : file_(path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));  // WAV holds whole hertz only
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    sf_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (sf_ == nullptr)
        throw Failure{StatusOutputFailed, "cannot write '" + path + "': " + sf_strerror(nullptr)};
}

WavWriter::~WavWriter() {
    if (sf_ != nullptr) sf_close(sf_);
}

void WavWriter::write(const std::vector<Row>& rows) {
    interleaved_.clear();
    for (const Row& r : rows) {
        interleaved_.push_back(r.angle[0]);
        interleaved_.push_back(r.angle[1]);
    }
    const sf_count_t frames = static_cast<sf_count_t>(rows.size());
    if (sf_writef_float(sf_, interleaved_.data(), frames) != frames)
        throw Failure{StatusOutputFailed, "cannot write '" + file_.target() + "': " + sf_strerror(sf_)};
}

void WavWriter::finish() {
    const int err = sf_close(sf_);  // writes the final header
    sf_ = nullptr;
    if (err != 0)
        throw Failure{StatusOutputFailed, "cannot write '" + file_.target() + "': " + sf_error_number(err)};
    file_.close();
}

std::string findGnuplot() {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/gnuplot";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

namespace {
constexpr std::size_t maxPoints = 20000;
}

Plotter::Plotter(const std::string& path, std::string gnuplot, double rate)
    : file_(path),
      gnuplot_(std::move(gnuplot)),
      rate_(rate),
      stride_(std::max<std::uint64_t>(1, std::llround(rate / 2000.0))) {}

void Plotter::write(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        if (r.frame % stride_ != 0) continue;
        points_.push_back({static_cast<double>(r.frame) / rate_,
                           {r.angle[0], r.angle[1]},
                           {static_cast<float>(r.hz[0]), static_cast<float>(r.hz[1])}});
        if (points_.size() == maxPoints) {
            // Points sit at multiples of the stride from frame 0: keep every
            // other one, and take half as many from here on.
            for (std::size_t i = 0; i < maxPoints / 2; ++i) points_[i] = points_[2 * i];
            points_.resize(maxPoints / 2);
            stride_ *= 2;
        }
    }
}

std::string Plotter::script(const std::vector<Mark>& marks, const std::string& title,
                            const std::vector<std::string>& notes) const {
    std::string s;
    s += "set terminal pngcairo size 1280,900 font 'sans,10' noenhanced\n";
    s += "set output\n";  // standard output, which is the temporary file
    for (int r = 0; r < rotorCount; ++r) {
        s += std::string("$angle") + rotorNames[r] + " << EOD\n";
        float previous = 0.0f;
        for (const Point& p : points_) {
            // A blank line breaks the line where the angle wraps from 360 to 0.
            if (p.angle[r] < previous - 5.0f) s += '\n';
            previous = p.angle[r];
            append(s, p.time);
            s += ' ';
            append(s, p.angle[r] * 36.0f);
            s += '\n';
        }
        s += "EOD\n";
    }
    s += "$speed << EOD\n";
    float top = 1.0f;
    for (const Point& p : points_) {
        append(s, p.time);
        for (float hz : p.hz) {
            s += ' ';
            append(s, hz);
            top = std::max(top, hz);
        }
        s += '\n';
    }
    s += "EOD\n";

    const double end = points_.empty() ? 1.0 : std::max(points_.back().time, 1e-3);
    // Two quoted strings joined by a double-quoted line break: only that
    // break needs gnuplot's escape processing.
    s += "set multiplot layout 2,1 title " + quoted(title);
    if (!notes.empty()) {
        std::string joined;
        for (const std::string& n : notes) joined += (joined.empty() ? "" : "   ") + n;
        s += " . \"\\n\" . " + quoted(joined);
    }
    s += "\n";
    // Fixed margins keep the two panels' time axes aligned.
    s += "set lmargin 10\nset rmargin 4\nset grid\nset key top right opaque box\n";
    s += "set xrange [0:";
    append(s, end);
    s += "]\n";
    int id = 1;
    for (const Mark& m : marks) {
        const double t = static_cast<double>(m.frame) / rate_;
        s += "set arrow " + std::to_string(id++) + " from ";
        append(s, t);
        s += ", graph 0 to ";
        append(s, t);
        s += ", graph 1 nohead dashtype 2 linecolor rgb '#707070'\n";
    }
    s += "set ylabel 'angle (degrees)'\nset yrange [0:360]\nset ytics 90\n";
    s += "plot $anglehorn using 1:2 with lines linewidth 1 linecolor rgb '#d95f02' title 'horn', "
         "$angledrum using 1:2 with lines linewidth 1 linecolor rgb '#1b9e77' title 'drum'\n";
    // Event labels in the speed panel, stepped down so that close events stay
    // readable; the headroom above the fastest speed holds them.
    id = 1;
    for (const Mark& m : marks) {
        const double t = static_cast<double>(m.frame) / rate_;
        const double y = 0.96 - 0.06 * ((id - 1) % 4);
        s += "set label " + std::to_string(id++) + " " + quoted(m.label) + " at ";
        append(s, t);
        s += ", graph ";
        append(s, y);
        s += " offset 0.5,0 left front\n";
    }
    s += "set ylabel 'speed (Hz)'\nset xlabel 'time (s)'\nset ytics auto\nset yrange [0:";
    append(s, top * 1.35f);
    s += "]\n";
    s += "plot $speed using 1:2 with lines linewidth 2 linecolor rgb '#d95f02' title 'horn', "
         "'' using 1:3 with lines linewidth 2 linecolor rgb '#1b9e77' title 'drum'\n";
    s += "unset multiplot\n";
    return s;
}

void Plotter::finish(const std::vector<Mark>& marks, const std::string& title,
                     const std::vector<std::string>& notes) {
    const std::string text = script(marks, title, notes);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) failed("run gnuplot for", file_.target(), errno);
    std::FILE* errors = std::tmpfile();
    if (errors == nullptr) failed("run gnuplot for", file_.target(), errno);

    // gnuplot reads the script from a pipe and writes the PNG to standard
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
    if (spawned != 0) {
        ::close(in[1]);
        std::fclose(errors);
        failed("run " + gnuplot_ + " for", file_.target(), spawned);
    }
    bool sent = true;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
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

    std::string message;
    std::rewind(errors);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors)) > 0 && message.size() < 4000) message.append(buf, n);
    std::fclose(errors);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();

    unsigned char signature[8] = {};
    const bool png = ::pread(file_.fd(), signature, 8, 0) == 8 &&
                     std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !png) {
        throw Failure{StatusOutputFailed, "gnuplot (" + gnuplot_ + ") failed to draw '" + file_.target() + "'" +
                                              (message.empty() ? std::string() : ": " + message)};
    }
    file_.close();
}

}  // namespace render
