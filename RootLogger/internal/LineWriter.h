#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "RootLogger/LogComponents.h"
#include "RootLogger/internal/CopyBytes.h"

// The line every sink receives, written from a record. Inline: it runs for every record on the
// worker. Internal; not installed.
namespace tavrin::rootlogger_detail {

// This context contributes nothing to the formatted line.
constexpr std::string_view kUnwrittenContext = "AppLifeCycle #";

// The formatted line: time, " <", level, "> [", process id, ":", thread id, "][", hint id, "]",
// file, ":", line, " ", function, ":", context, ":", message.
constexpr std::string_view kLineSeparators[] = {" <", "> [", ":", "][", "]", ":", " ", ":", ":"};

namespace line_writer {

constexpr std::size_t separatorsLength() {
    std::size_t total = 0;
    for (const std::string_view separator : kLineSeparators) {
        total += separator.size();
    }
    return total;
}
constexpr std::size_t kLineSeparatorsLength = separatorsLength();

inline char* put(char* out, std::string_view text) {
    copyBytes(out, text.data(), text.size());
    return out + text.size();
}

// Constant-size copies, which the compiler inlines.
template <std::size_t Index>
char* putSeparator(char* out) {
    constexpr std::string_view separator = kLineSeparators[Index];
    std::memcpy(out, separator.data(), separator.size());
    return out + separator.size();
}

using LinePieces = std::string_view[std::size(kLineSeparators) + 1];

// Each piece followed by its separator, the last piece (the message) by none.
template <std::size_t... Index>
void writePieces(char* out, const LinePieces& pieces, std::index_sequence<Index...> /*indices*/) {
    ((out = putSeparator<Index>(put(out, pieces[Index]))), ...);
    put(out, pieces[sizeof...(Index)]);
}

template <std::size_t... Index>
std::size_t piecesSize(const LinePieces& pieces, std::index_sequence<Index...> /*indices*/) {
    return (pieces[Index].size() + ...);
}

}  // namespace line_writer

// Writes the line of `record` into `line`, in one pass; a buffer that lives from record to record
// costs no allocation once it has grown to the longest line.
inline void writeLine(std::string& line, const LogComponents& record) {
    using namespace line_writer;
    char lineNumber[16];
    const std::size_t lineNumberLength = static_cast<std::size_t>(
        std::to_chars(lineNumber, lineNumber + sizeof lineNumber, record.mLine).ptr - lineNumber);
    // (An empty view into the string, not a default one: memcpy must never see a null source.)
    const std::string_view context(record.mLogContext.data(), std::string_view(record.mLogContext) == kUnwrittenContext
                                                                  ? 0
                                                                  : record.mLogContext.size());
    // In line order; a separator follows every piece but the message.
    const LinePieces pieces = {record.mTime,
                               record.mLevel,
                               record.mProcessId,
                               record.mThreadId,
                               record.mExternalInputHintId,
                               record.mFileName,
                               std::string_view(lineNumber, lineNumberLength),
                               record.mFunctionName,
                               context,
                               record.mMessage};
    const std::size_t length =
        kLineSeparatorsLength + piecesSize(pieces, std::make_index_sequence<std::size(pieces)>());
    line.resize(length);
    writePieces(line.data(), pieces, std::make_index_sequence<std::size(kLineSeparators)>());
}

}  // namespace tavrin::rootlogger_detail
