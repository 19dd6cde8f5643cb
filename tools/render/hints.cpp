/*
 * Builds the short hints that explain a name or a number that was not understood. One path
 * compares a given name with the known ones, both stripped of dashes and case, and joins the near
 * ones into a phrase. The other walks a text as UTF-8 and names its characters beyond ASCII, which
 * can look like plain ones on a screen; the hint for numbers tries that first, then a decimal
 * comma. An empty string means there is nothing to suggest. No state is kept between calls.
 */
#include "hints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "failure.h"

namespace render {
namespace {

std::string lower(std::string s) {
    // Through unsigned char, as std::tolower is undefined for a negative char other than EOF,
    // which a byte of UTF-8 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits from `a` to `b`: letters added, dropped or changed, and two
// neighbours swapped, each one edit.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // d[i][j] is the edits from the first i bytes of `a` to the first j of `b`; row and column 0
    // are pure additions and drops.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap costs one edit where two changes would cost two: "hron" to "horn" is 1. The
            // guard on i and j keeps the unsigned i - 2 and j - 2 from wrapping.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// Three names a, b, c give "a, b or c", each between two copies of `quote`; no names give an empty
// string.
std::string either(const std::vector<std::string>& names, const std::string& quote) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += quote;
        out += names[i];
        out += quote;
    }
    return out;
}

// Options are told apart by what follows their dashes: "-seconds" and
// "seconds" mean --seconds.
std::string bare(const std::string& name) {
    // For a name of dashes alone the search gives npos, on which substr would throw; the size in
    // its place gives an empty name.
    return lower(name.substr(std::min(name.find_first_not_of('-'), name.size())));
}

// The code point of the UTF-8 sequence at s[i], `len` bytes long.
std::uint32_t codePoint(const std::string& s, std::size_t i, std::size_t len) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (len == 1) return byte(0);
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 2, 3 or 4 bytes. E2 88 92 gives
    // 2, then 0x88, then 0x2212. One byte is handled above, since this mask would cut its bit 6.
    std::uint32_t cp = byte(0) & (0x7fu >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(k) & 0x3fu);
    return cp;
}

// Characters that pass for a blank, a digit's neighbour or nothing at all.
const char* characterName(std::uint32_t cp) {
    switch (cp) {
        case 0x00a0:
            return "no-break space";
        case 0x00ad:
            return "soft hyphen";
        case 0x2007:
            return "figure space";
        case 0x2009:
            return "thin space";
        case 0x200a:
            return "hair space";
        case 0x200b:
            return "zero-width space";
        case 0x200c:
            return "zero-width non-joiner";
        case 0x200d:
            return "zero-width joiner";
        case 0x2010:
            return "hyphen";
        case 0x2011:
            return "non-breaking hyphen";
        case 0x2012:
            return "figure dash";
        case 0x2013:
            return "en dash";
        case 0x2014:
            return "em dash";
        case 0x2018:
        case 0x2019:
            return "curly single quote";
        case 0x201c:
        case 0x201d:
            return "curly double quote";
        case 0x202f:
            return "narrow no-break space";
        case 0x2060:
            return "word joiner";
        case 0x2212:
            return "minus sign";
        case 0x3000:
            return "ideographic space";
        case 0xfeff:
            return "byte-order mark";
        case 0xff0c:
            return "fullwidth comma";
        case 0xff0e:
            return "fullwidth full stop";
        default:
            return nullptr;
    }
}

}  // namespace

std::string nearestNames(const std::string& given, const std::vector<std::string>& names,
                         const std::string& quote) {
    const std::string g = bare(given);
    if (g.empty()) return {};
    std::vector<std::string> found;
    // Beginnings go before edits: "sec" is four edits from "seconds", far past the limit below. A
    // single letter is left out, as it could begin many names.
    if (g.size() >= 2) {
        for (const std::string& n : names)
            if (bare(n).rfind(g, 0) == 0 && bare(n) != g) found.push_back(n);
        if (!found.empty()) return either(found, quote);
    }
    // The edits allowed grow with the length: 1 up to five letters, 2 from six, 3 from ten.
    const std::size_t limit = std::max<std::size_t>(1, (g.size() + 2) / 4);
    std::size_t best = limit + 1;
    for (const std::string& n : names) {
        const std::size_t d = editDistance(g, bare(n));
        // A closer name drops those found so far; equally close ones stay together in the order of
        // `names`. Names at limit + 1 are gathered too, and the check on return discards them.
        if (d < best) {
            best = d;
            found.clear();
        }
        if (d == best) found.push_back(n);
    }
    return best <= limit ? either(found, quote) : std::string();
}

std::string unusualCharacters(const std::string& text) {
    std::vector<std::uint32_t> seen;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = printableLength(text, i);
        if (len <= 1) {
            // ASCII, or a byte no character begins with, which messages show
            // as \xNN already.
            i += 1;
            continue;
        }
        const std::uint32_t cp = codePoint(text, i, len);
        // Moves on before the test for a repeat, whose `continue` would otherwise stay on the same
        // character forever.
        i += len;
        if (std::find(seen.begin(), seen.end(), cp) != seen.end()) continue;
        seen.push_back(cp);
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
        out += out.empty() ? "" : ", ";
        out += buf;
        if (const char* name = characterName(cp); name != nullptr) out += std::string(" ") + name;
    }
    return out;
}

// The leading blank lets the hint follow a message directly.
std::string characterHint(const std::string& text) {
    const std::string unusual = unusualCharacters(text);
    return unusual.empty() ? std::string() : " (it holds " + unusual + ")";
}

std::string numberHint(const std::string& text) {
    if (std::string hint = characterHint(text); !hint.empty()) return hint;
    // A sign, digits, one comma, digits: a number as a decimal-comma locale
    // writes it.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return {};
    const std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // An empty range does not count as digits, so ",5" and "5," get no hint, while "-1,5" is shown
    // as -1.5.
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                        text.begin() + static_cast<std::ptrdiff_t>(to), [](char c) {
                                            return std::isdigit(static_cast<unsigned char>(c)) != 0;
                                        });
    };
    if (!digits(start, comma) || !digits(comma + 1, text.size())) return {};
    std::string point = text;
    point[comma] = '.';
    return " (the decimal point is '.': " + point + ")";
}

}  // namespace render
