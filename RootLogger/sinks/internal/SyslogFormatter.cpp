/*
 * Builds the text of one syslog message from a log record. format writes PRI (facility times 8
 * plus severity), then either the RFC 5424 header or the syslog(3)-style local header, then the
 * origin structured-data element, then the raw message. The helpers each supply one header part:
 * severity maps the level word, messageId cleans the context, processIdOf picks the PROCID, and
 * appendTimestamp renders the time. appendTimestamp caches the text of the last second in the
 * formatter, which is the shared state that forbids using one formatter from several threads.
 * appendParamValue cuts each structured-data value at a UTF-8 boundary before escaping it.
 */
#include "RootLogger/sinks/internal/SyslogFormatter.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "RootLogger/RootLoggerLevel.h"

namespace tavrin::sinks::internal {

namespace {

constexpr const char* kOriginId = "origin@32473";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts 1 to 20 decimal digits, 20 being the digit count of the largest 64-bit unsigned value; a
// record pid such as "" or "12a" fails, so the formatter's own id is used.
bool isDecimal(const std::string& text) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes ` name="value"` with the value capped and escaped by appendParamValue.
void appendParam(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    SyslogFormatter::appendParamValue(out, value);
    out += '"';
}

}  // namespace

SyslogFormatter::SyslogFormatter(Layout layout, int facility, std::string hostName, std::string appName,
                                 std::string processId)
    : mLayout(layout),
      mFacility(facility),
      mHostName(std::move(hostName)),
      mAppName(std::move(appName)),
      mProcessId(std::move(processId)) {}

int SyslogFormatter::severity(const std::string& levelText) {
    switch (RootLoggerLevel::toLevel(levelText)) {
        case RootLoggerLevel::Error: return 3;
        case RootLoggerLevel::Warn: return 4;
        case RootLoggerLevel::Info:
        case RootLoggerLevel::Private: return 6;
        case RootLoggerLevel::Debug:
        case RootLoggerLevel::Trace:
        case RootLoggerLevel::Test: return 7;
        case RootLoggerLevel::Unknown: break;
    }
    // Reached only for Unknown, which maps to 5.
    return 5;
}

std::string SyslogFormatter::messageId(const std::string& context) {
    if (context.empty()) {
        return "-";
    }
    // The cut is by bytes and may split a multibyte character, but every byte of such a character
    // is above 126 and becomes '_' anyway.
    std::string id = context.substr(0, kMaxMessageIdBytes);
    for (char& c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 33 || byte > 126) {
            c = '_';
        }
    }
    return id;
}

void SyslogFormatter::appendParamValue(std::string& out, const std::string& value) {
    // The cut applies before escaping, so the written value can reach twice kMaxParamBytes if
    // every byte needs a backslash.
    const std::size_t length = utf8CutPoint(value, kMaxParamBytes);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = value[i];
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
        }
        out += c;
    }
}

std::size_t SyslogFormatter::utf8CutPoint(const std::string& text, std::size_t limit) {
    // e.g. limit 3 on "ab\xC3\xA9c": text[3] is A9, a continuation byte, so cut steps back to 2
    // and the two-byte character is left out whole; if text[limit] is ASCII or a lead byte, limit
    // itself is returned.
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the sequence that `limit` splits.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

void SyslogFormatter::appendTimestamp(std::chrono::system_clock::time_point now, std::string& out) {
    const auto sinceEpoch = now.time_since_epoch();
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    // Division truncates toward zero, e.g. -1500 ms gives second -1 and millisecond -500, which
    // the correction turns into -2 and 500.
    long long second = milliseconds / 1000;
    int millisecond = static_cast<int>(milliseconds % 1000);
    if (millisecond < 0) {  // before 1970: floor, not truncate
        --second;
        millisecond += 1000;
    }
    // The date and time text changes once per second, so gmtime_r or localtime_r and snprintf run
    // only when the second differs from the cached one.
    if (second != mCachedSecond) {
        const auto seconds = static_cast<time_t>(second);
        struct tm parts {};
        char text[40];
        int length = 0;
        if (mLayout == Layout::Rfc5424) {
            gmtime_r(&seconds, &parts);
            length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                                   parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        } else {
            // syslog(3)'s layout: local time, the day padded with a space, English month names
            // whatever the locale.
            localtime_r(&seconds, &parts);
            // tm_mon % 12 keeps the index inside kMonths.
            length = std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[parts.tm_mon % 12],
                                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        }
        // A negative snprintf result leaves the cached text empty.
        mCachedSecondText.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        mCachedSecond = second;
    }
    out += mCachedSecondText;
    if (mLayout == Layout::Rfc5424) {
        char fraction[8];
        // The milliseconds change within a second, so they are appended on every call after the
        // cached text, e.g. 7 ms gives ".007Z".
        std::snprintf(fraction, sizeof fraction, ".%03dZ", millisecond);
        out += fraction;
    }
}

const std::string& SyslogFormatter::processIdOf(const LogComponents& record) const {
    // The reference returned points into either the record or the formatter, so it is valid only
    // while both live; format appends it at once.
    return isDecimal(record.mProcessId) ? record.mProcessId : mProcessId;
}

// The local layout has no MSGID field, so it carries the context as the element's first parameter;
// RFC 5424 puts it in MSGID instead.
void SyslogFormatter::appendOrigin(const LogComponents& record, bool withContext, std::string& out) {
    out += '[';
    out += kOriginId;
    if (withContext) {
        appendParam(out, "context", record.mLogContext);
    }
    appendParam(out, "file", record.mFileName);
    appendParam(out, "line", std::to_string(record.mLine));
    appendParam(out, "function", record.mFunctionName);
    appendParam(out, "tid", record.mThreadId);
    out += ']';
}

void SyslogFormatter::format(const LogComponents& record, std::chrono::system_clock::time_point now, std::string& out) {
    out.clear();
    out.reserve(160 + record.mMessage.size() + record.mFileName.size() + record.mFunctionName.size());
    out += '<';
    // e.g. facility 1 and level Warn give 1 * 8 + 4 = 12, written as "<12>".
    out += std::to_string(mFacility * 8 + severity(record.mLevel));
    out += '>';
    if (mLayout == Layout::Rfc5424) {
        // "1" is the RFC 5424 VERSION field.
        out += "1 ";
        appendTimestamp(now, out);
        out += ' ';
        out += mHostName;
        out += ' ';
        out += mAppName;
        out += ' ';
        out += processIdOf(record);
        out += ' ';
        out += messageId(record.mLogContext);
        out += ' ';
        appendOrigin(record, false, out);
    } else {
        appendTimestamp(now, out);
        out += ' ';
        out += mAppName;
        out += '[';
        out += processIdOf(record);
        out += "]: ";
        appendOrigin(record, true, out);
    }
    out += ' ';
    // The message is neither escaped nor cut here.
    out += record.mMessage;
}

}  // namespace tavrin::sinks::internal
