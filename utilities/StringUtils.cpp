#include "utilities/StringUtils.h"

namespace StringUtils {

std::string_view filenameViewFromPath(std::string_view path) {
    // One backward scan; find_last_of with a set searches the set for every character.
    std::size_t begin = path.size();
    while (begin > 0 && path[begin - 1] != '/' && path[begin - 1] != '\\') {
        --begin;
    }
    return path.substr(begin);
}

std::string filenameFromPath(const std::string& path) {
    return std::string(filenameViewFromPath(path));
}

}  // namespace StringUtils
