// Words that help a user see what went wrong in what they typed: the name
// they most likely meant, the characters an editor does not show, the
// decimal comma of their locale.
#pragma once

#include <string>
#include <vector>

namespace render {

// The names `given` was most likely meant as, "a" or "a or b" or "a, b or c":
// those it begins (from two letters on), else the nearest by edits (a letter
// added, dropped, changed, or two swapped), case aside, within about one edit
// in four letters, leading dashes aside. Empty when none is near enough.
// `quote` goes around each name told.
std::string nearestNames(const std::string& given, const std::vector<std::string>& names,
                         const std::string& quote = "");

// The characters of `text` a reader cannot see or cannot tell from the ASCII
// ones a number or a name is made of, by code point and name ("U+00A0
// no-break space, U+2212 minus sign"); empty when there are none.
std::string unusualCharacters(const std::string& text);

// Why `text`, which is not a number, may look like one: " (it holds ...)"
// for unusual characters, " (the decimal point is '.': 4.5)" for a decimal
// comma; empty when there is nothing more to say.
std::string numberHint(const std::string& text);

// " (it holds ...)" when `text` has unusual characters; empty otherwise.
std::string characterHint(const std::string& text);

}  // namespace render
