#include "utilities/StringUtils.h"

#include <string.h>

#include <algorithm>

namespace StringUtils {

std::string_view filenameViewFromPath(std::string_view path) {
    // The last slash and the last backslash, each found with one vectorised backward search.
    if (path.empty()) {
        return path;
    }
    const auto* slash = static_cast<const char*>(memrchr(path.data(), '/', path.size()));
    const auto* backslash = static_cast<const char*>(memrchr(path.data(), '\\', path.size()));
    const char* separator = slash == nullptr ? backslash : backslash == nullptr ? slash : std::max(slash, backslash);
    if (separator == nullptr) {
        return path;
    }
    return path.substr(static_cast<std::size_t>(separator - path.data()) + 1);
}

std::string filenameFromPath(const std::string& path) {
    return std::string(filenameViewFromPath(path));
}

}  // namespace StringUtils
