#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "RootLogger/LogComponents.h"

namespace tavrin::sinks::internal {

// Turns one record into the text of one syslog message, in one of the two layouts collectors
// read:
//
//   Rfc5424 (network):  <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [origin@32473 ...] MSG
//   Local (/dev/log):   <PRI>Mmm dd hh:mm:ss APP-NAME[PROCID]: [origin@32473 context=...] MSG
//
// TIMESTAMP is the time of formatting (the record's own time text has no reliable zone), in UTC
// with milliseconds for Rfc5424 and in local time to the second for Local, as syslog(3) writes it.
// MSG is the record's message as it came (already masked), without the UTF-8 byte-order mark: the
// message is not checked to be UTF-8, and RFC 5424 allows a MSG without the mark, which collectors
// then take as it is. The local layout has no MSGID and no structured data, so its MSG starts with
// the same element, the context added as its first parameter.
//
// Not thread-safe (it caches the last second's time text): one formatter per calling thread.
class SyslogFormatter {
public:
    enum class Layout { Rfc5424, Local };

    // `appName` and `hostName` must already be valid (printable ASCII, no spaces); the process id
    // is the fallback PROCID for records whose own is missing or not a number.
    SyslogFormatter(Layout layout, int facility, std::string hostName, std::string appName, std::string processId);

    // Replaces `out` with the message for `record`, formatted at `now`.
    void format(const LogComponents& record, std::chrono::system_clock::time_point now, std::string& out);

    // RFC 5424 severity of a level word: Error 3, Warn 4, Info and Private 6, Debug, Trace and
    // Test 7, anything else (Unknown) 5.
    static int severity(const std::string& levelText);

    // MSGID for a context: bytes outside printable ASCII (33..126) become '_', then the first 32
    // are kept; "-" (RFC 5424's nil value) for an empty context.
    static std::string messageId(const std::string& context);

    // Appends `value` as an SD-PARAM value: '"', '\' and ']' preceded by '\'. Values are cut to
    // kMaxParamBytes first, so that the header always fits well inside a datagram.
    static void appendParamValue(std::string& out, const std::string& value);

    // The largest length not above `limit` that does not split a UTF-8 sequence of `text`.
    static std::size_t utf8CutPoint(const std::string& text, std::size_t limit);

    static constexpr std::size_t kMaxMessageIdBytes = 32;
    static constexpr std::size_t kMaxParamBytes = 1024;

private:
    void appendTimestamp(std::chrono::system_clock::time_point now, std::string& out);
    static void appendOrigin(const LogComponents& record, bool withContext, std::string& out);
    const std::string& processIdOf(const LogComponents& record) const;

    Layout mLayout;
    int mFacility;
    std::string mHostName;
    std::string mAppName;
    std::string mProcessId;
    long long mCachedSecond = -1;  // the second whose text mCachedSecondText holds
    std::string mCachedSecondText;
};

}  // namespace tavrin::sinks::internal
