#pragma once

namespace tavrin::sinks {

// How a sink lays out one record.
//  Text:      the root logger's formatted line, one per record, followed by a line feed.
//  JsonLines: one JSON object per line (RFC 8259) with the keys "time", "level", "pid", "tid",
//             "hint", "file", "line", "function", "context", "message". "line" is a number; every
//             other value is a string holding the record's field as it is, escaped so that the
//             object stays on one line (line feeds and other control characters as \n or \u00XX;
//             bytes that are not valid UTF-8 become U+FFFD).
enum class Layout { Text, JsonLines };

}  // namespace tavrin::sinks
