// Numbers as text through std::to_chars: the same digits whatever the locale,
// and a float's shortest form reads back as the very float.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>

namespace render {

template <class T, class... Format>
void append(std::string& out, T value, Format... format) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format...);
    out.append(buf, r.ptr);
}

// The shortest text that reads back as `v`.
inline std::string shortest(float v) {
    std::string s;
    append(s, v);
    return s;
}

// Seconds as the summary and the messages show them, to the millisecond.
inline std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

}  // namespace render
