#pragma once

#include <string>
#include <string_view>

#include "utilities/UtilitiesExport.h"

namespace StringUtils {

// The last component of a path: everything after the last slash or backslash. A path without a
// separator is returned whole; a path ending in a separator gives the empty string.
QBX_UTILITIES_API std::string filenameFromPath(const std::string& path);
// The same part of `path` as a view into it, without a copy.
QBX_UTILITIES_API std::string_view filenameViewFromPath(std::string_view path);

}  // namespace StringUtils
