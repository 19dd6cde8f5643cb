// How vortalix-render ends when it cannot do what was asked: one exception type
// carrying the exit status and the message, caught once in main.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

namespace render {

enum Status : int {
    StatusOk = 0,
    StatusBadInput = 2,      // arguments, values, times, script lines
    StatusNoPlugin = 3,      // plugin not found or not instantiable
    StatusOutputFailed = 4,  // an output file or gnuplot failed
    // Ended by a signal: 128 + its number, by shell convention (SIGINT 130,
    // SIGTERM 143, SIGHUP 129).
    StatusSignalBase = 128,
};

// Standard output's reader has gone. Carried with no message; main then ends
// the tool by SIGPIPE itself, as cat and other filters end, once every
// temporary file is gone.
inline constexpr int StatusClosedPipe = StatusSignalBase + SIGPIPE;

struct Failure {
    int status;
    std::string message;
};

// The bytes a UTF-8 sequence that begins with `c` takes; 0 for a byte no
// sequence begins with.
inline std::size_t utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 6) return 2;
    if ((c >> 4) == 14) return 3;
    if ((c >> 3) == 30) return 4;
    return 0;
}

// The bytes of the printable character at s[i], or 0 where there is none: a
// control character (a line end is kept), a cut or overlong sequence.
inline std::size_t printableLength(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8Length(c);
    if (len == 0 || i + len > s.size()) return 0;
    if (len == 1) return (c >= 0x20 && c != 0x7f) || c == '\n' ? 1 : 0;
    if (len == 2 && c < 0xc2) return 0;  // no overlong forms
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
    return len;
}

// Messages echo what the user gave (arguments, script lines, paths): bytes
// that are not printable UTF-8 are shown as \xNN, never sent raw to a terminal.
inline std::string printable(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t len = printableLength(s, i); len > 0) {
            out.append(s, i, len);
            i += len;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
        }
    }
    return out;
}

// A word on standard error that does not end the render.
inline void warn(const std::string& message) {
    std::fprintf(stderr, "vortalix-render: warning: %s\n", printable(message).c_str());
}

}  // namespace render
