#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::sinks::internal {

// The socket of a syslog sink: a Unix datagram socket connected to a path, a UDP socket sending to
// one address, or a TCP connection with octet-counting framing (RFC 6587: the length in decimal,
// a space, the message). Every wait is bounded by a deadline the caller passes; nothing here
// blocks past it, connect included (the TCP socket is non-blocking).
//
// Not thread-safe: one thread uses it at a time (the sink's sender thread).
class SyslogTransport {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Unix, Udp, Tcp };

    // Resolves the address once (host name or IP address for Udp and Tcp, a socket path for Unix);
    // opens nothing. Throws std::invalid_argument naming the option for an empty, too long or
    // unresolvable address or port 0.
    SyslogTransport(Kind kind, const std::string& address, std::uint16_t port);
    ~SyslogTransport();
    SyslogTransport(const SyslogTransport&) = delete;
    SyslogTransport& operator=(const SyslogTransport&) = delete;

    // Opens the socket (Unix: connects to the path; Tcp: connects, waiting until `deadline` at
    // most; Udp: only opens). False on failure, with the reason in lastError().
    bool connect(Clock::time_point deadline);
    void disconnect();
    bool connected() const { return mSocket >= 0; }

    // Tcp: true when the collector has closed its end or reset the connection, found without
    // waiting. A collector never sends on this connection, so anything readable means the end.
    bool peerClosed() const;

    // Sends messages[0, n) in order and returns how many the transport took: wholly written, or
    // (Tcp) begun, the rest kept to be written before anything else. Stops early when the socket
    // stays full until `deadline` (still connected) or fails (then disconnected; the messages not
    // taken may be sent again after connect). Datagrams are cut to kMaxDatagramBytes at a UTF-8
    // boundary: the end of the message goes.
    std::size_t send(const std::vector<std::string>& messages, Clock::time_point deadline);

    // "unix /dev/log", "udp 127.0.0.1:514", "tcp collector.example:6514".
    std::string describe() const;
    const std::string& lastError() const { return mLastError; }

    // The largest UDP payload over IPv4 (65,535 - 8 - 20); also the cut for Unix datagrams.
    // Collectors may cut further (rsyslog at its maxMessageSize, 8 KiB by default).
    static constexpr std::size_t kMaxDatagramBytes = 65507;

private:
    bool waitWritable(Clock::time_point deadline);
    bool writeAll(const char* data, std::size_t size, std::size_t& written, Clock::time_point deadline);
    std::size_t sendDatagrams(const std::vector<std::string>& messages, Clock::time_point deadline);
    std::size_t sendStream(const std::vector<std::string>& messages, Clock::time_point deadline);
    void fail(const char* operation, int error);

    Kind mKind;
    std::string mAddress;
    std::uint16_t mPort;
    sockaddr_storage mPeer{};
    socklen_t mPeerLength = 0;
    int mSocket = -1;
    std::string mPartial;  // Tcp: the unwritten rest of a frame already begun
    std::string mChunk;    // Tcp: frames gathered for one write
    std::string mLastError;
};

}  // namespace tavrin::sinks::internal
