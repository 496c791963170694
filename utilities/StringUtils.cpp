#include "utilities/StringUtils.h"

namespace StringUtils {

std::string filenameFromPath(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        return path;
    }
    return path.substr(separator + 1);
}

}  // namespace StringUtils
