#pragma once

#include <string>
#include <string_view>

#include "RootLogger/LogComponents.h"
#include "RootLogger/sinks/Layout.h"

namespace tavrin::sinks::internal {

// Appends `text` to `out` as the body of a JSON string (no quotes): quote, backslash and control
// characters escaped, bytes that do not form valid UTF-8 replaced by U+FFFD, so the result is
// always one valid line of UTF-8.
void appendJsonEscaped(std::string& out, std::string_view text);

// Appends one record as a JSON object with the keys of Layout::JsonLines, without a line feed.
void appendJsonRecord(std::string& out, const LogComponents& components);

// Appends the record in `layout` followed by a line feed.
void appendRecordLine(std::string& out, Layout layout, const std::string& formattedLine,
                      const LogComponents& components);

// Whether the record is at level Error (file sinks write those to the kernel at once).
inline bool isErrorRecord(const LogComponents& components) {
    return components.mLevel == "Error";
}

// "Text" or "JsonLines", for sink descriptions.
const char* layoutName(Layout layout);

}  // namespace tavrin::sinks::internal
