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

// Messages echo what the user gave (arguments, script lines, paths): bytes
// that are not printable UTF-8 are shown as \xNN, never sent raw to a terminal.
inline std::string printable(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        bool ok =
            len > 0 && i + len <= s.size() && (len > 1 || (c >= 0x20 && c != 0x7f) || c == '\n');
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (ok && len == 2) ok = c >= 0xc2;  // no overlong forms
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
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
