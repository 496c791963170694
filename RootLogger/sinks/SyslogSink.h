#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RootLogger/ILogger.h"
#include "RootLogger/sinks/SinksExport.h"

namespace tavrin::sinks {

// Sends every record to a syslog collector (rsyslog, syslog-ng, the systemd journal):
//   Unix  datagrams to a local socket (/dev/log) in the layout syslog(3) writes:
//         <PRI>Mmm dd hh:mm:ss APP-NAME[PID]: [origin@32473 context="..." file="..." line="..."
//         function="..." tid="..."] message
//   Udp   one RFC 5424 datagram per record, cut at 65,507 bytes (the end of the message goes)
//   Tcp   RFC 5424 messages with octet-counting framing (RFC 6587), long messages whole
// RFC 5424 messages read
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [origin@32473 file="..." line="..."
//   function="..." tid="..."] message
// with PRI = facility * 8 + severity (Error 3, Warn 4, Info and Private 6, Debug, Trace and Test 7,
// Unknown 5), TIMESTAMP the UTC time at which the sink formatted the record, with milliseconds,
// PROCID the record's process id, MSGID the record's context (bytes outside printable ASCII
// replaced by '_', cut at 32; "-" when empty) and the message as the root logger masked it, as
// UTF-8 without a byte-order mark (it is not checked to be UTF-8; RFC 5424 allows MSG without one).
//
// A sender thread of its own ("SyslogSink") owns the socket, so log() only formats the record and
// queues it. Records wait in a buffer of at most kBufferRecords records and kBufferBytes bytes
// while the socket is full or the connection is down; beyond that the oldest are dropped and
// counted in dropped(). When the connection (Tcp) or the socket (Unix) fails, the sender reconnects
// with back-off from 50 ms doubling up to 2 s and sends the buffered records in order. Records the
// kernel had accepted before the collector went are lost with it and count as delivered; a TCP
// frame cut by the failure is sent again whole after reconnecting. Datagrams over Udp cannot be
// confirmed: one handed to the kernel counts as delivered.
class ROOTLOGGER_SINKS_API SyslogSink : public tavrin::ILogger {
public:
    enum class Transport { Unix, Udp, Tcp };
    struct Options {
        Transport transport = Transport::Unix;
        std::string address = "/dev/log";  // socket path (Unix) or host name / IP address (Udp, Tcp)
        std::uint16_t port = 514;          // Udp and Tcp
        std::string appName;               // empty: the program's name
        int facility = 1;                  // 0..23; 1 is "user"
    };

    static constexpr std::size_t kBufferRecords = 10000;
    static constexpr std::size_t kBufferBytes = std::size_t{8} * 1024 * 1024;
    // A full buffer and a connected collector that took records within the last kStallLimit:
    // log() waits for room (a slow collector slows the worker down instead of losing records; rsyslog
    // pauses its TCP input for up to a second when its own queue fills), never beyond kStallLimit
    // after the collector last took records. A collector that takes nothing for that long counts
    // as stalled: log() then drops the oldest record at once, without waiting.
    static constexpr std::chrono::milliseconds kStallLimit{1000};
    // Bounds of flush() and shutdown().
    static constexpr std::chrono::milliseconds kFlushLimit{2000};
    static constexpr std::chrono::milliseconds kShutdownLimit{2000};

    // Checks the options, resolves the host name once (a later change of its address is not
    // followed) and starts the sender thread, which connects in the background: a collector that
    // is not there yet is no error. Throws std::invalid_argument whose message names the option:
    // facility outside 0..23, an empty or too long address, an unresolvable host, port 0, an
    // appName that is not 1 to 48 printable ASCII characters without ':', '[' and ']'. Nothing is
    // left open when it throws. Any thread; blocks while the host name is resolved.
    explicit SyslogSink(Options options);
    // Calls shutdown() (bounded by kShutdownLimit).
    ~SyslogSink() override;

    // Root logger's worker thread. Formats the record and queues it; waits only when the buffer is
    // full and the collector is taking records, at most kStallLimit. After shutdown() the record is
    // counted as dropped.
    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    // Does nothing: records already queued still go out.
    void clear() override;
    // Sends what it can within kShutdownLimit (one connection attempt if there is none), then
    // counts the rest as dropped, stops the sender thread and closes the socket. Any thread;
    // blocks for at most about kShutdownLimit. Later calls do nothing.
    void shutdown() override;
    // Waits until everything buffered has been handed to the transport, at most kFlushLimit; when
    // there is no connection, it makes one attempt at once and returns if that fails. Any thread.
    void flush() override;
    // "SyslogSink tcp 127.0.0.1:514 delivered=10 dropped=0" (the transport, the address, the counts).
    void getInfo(std::string& info) override;

    // Records handed to the transport, and records given up on (pushed out of a full buffer, left
    // at shutdown, logged after shutdown). Any thread, never blocks.
    std::uint64_t delivered() const;
    std::uint64_t dropped() const;
    // Whether the sender currently holds an open connection (Tcp) or socket. Any thread.
    bool connected() const;

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace tavrin::sinks
