// A colon-separated list of folders, as PATH and LV2_PATH hold them.
#pragma once

#include <string>
#include <vector>

namespace render {

// Every entry in order, empty ones kept: what an empty entry means (the
// current folder for PATH, nothing for LV2_PATH) is the reader's rule.
inline std::vector<std::string> splitPathList(const std::string& list) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

}  // namespace render
