/*
 * Renders one log record as one line for a file sink, either the caller's already formatted text
 * or a JSON object, always ending in a line feed. appendRecordLine picks the layout. The JSON path
 * builds the object key by key in appendJsonRecord, and every string value goes through
 * appendJsonEscaped. That function copies runs of plain ASCII whole, escapes quote, backslash and
 * control bytes, and asks validSequenceLength whether the bytes at a non-ASCII position form
 * well-formed UTF-8. Each function appends to the caller's string, so one buffer can be reused
 * across records.
 */
#include "RootLogger/sinks/internal/LineLayout.h"

namespace tavrin::sinks::internal {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when it is not one.
// Overlong forms, surrogates and code points above U+10FFFF count as invalid.
std::size_t validSequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // low and high bound only the second byte; narrowing them for the leads E0, ED, F0 and F4 is
    // what rejects overlong forms, surrogates and code points above U+10FFFF, e.g. E0 80 80 fails
    // because 0x80 is below 0xA0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only encode ASCII in an overlong form, so two-byte leads start at C2; stray
    // continuation bytes (80..BF) and F5..FF fall through to return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so the caller replaces only its lead
    // byte and rescans from the next byte.
    if (text.size() < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    // The third and fourth bytes, where present, use the plain continuation range 80..BF.
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs of plain printable ASCII at once; they are nearly all of a typical message.
        std::size_t run = i;
        while (run < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
                break;
            }
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) {
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Each bad byte gets its own replacement and advances one byte, e.g. "a\xC3(" gives "a",
        // U+FFFD, then "(" copied on the next pass because '(' is not a continuation byte.
        if (c >= 0x80) {
            const std::size_t length = validSequenceLength(text.substr(i));
            if (length == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
    }
}

void appendJsonRecord(std::string& out, const LogComponents& components) {
    struct Field {
        const char* key;
        const std::string* text;  // null for "line", the one number
    };
    // The array order is the key order of the output; every value except "line" is written as an
    // escaped JSON string, and "line" as a bare number from mLine.
    const Field fields[] = {{"time", &components.mTime},
                            {"level", &components.mLevel},
                            {"pid", &components.mProcessId},
                            {"tid", &components.mThreadId},
                            {"hint", &components.mExternalInputHintId},
                            {"file", &components.mFileName},
                            {"line", nullptr},
                            {"function", &components.mFunctionName},
                            {"context", &components.mLogContext},
                            {"message", &components.mMessage}};
    // Starting the separator at '{' lets the first field open the object and every later one be
    // preceded by a comma, with no special case.
    char separator = '{';
    for (const Field& field : fields) {
        out += separator;
        separator = ',';
        out += '"';
        out += field.key;
        out += "\":";
        if (field.text == nullptr) {
            out += std::to_string(components.mLine);
        } else {
            out += '"';
            appendJsonEscaped(out, *field.text);
            out += '"';
        }
    }
    out += '}';
}

void appendRecordLine(std::string& out, Layout layout, const std::string& formattedLine,
                      const LogComponents& components) {
    // For JsonLines formattedLine is ignored; any other layout writes formattedLine as given, with
    // no escaping.
    if (layout == Layout::JsonLines) {
        appendJsonRecord(out, components);
    } else {
        out += formattedLine;
    }
    out += '\n';
}

const char* layoutName(Layout layout) {
    // Every layout other than JsonLines is named Text.
    return layout == Layout::JsonLines ? "JsonLines" : "Text";
}

}  // namespace tavrin::sinks::internal
