/*
 * Delivers formatted syslog messages over a Unix datagram socket, UDP or TCP. The constructor
 * checks the options and resolves the peer once, throwing invalid_argument on a bad one; connect
 * opens a nonblocking socket and, for Unix and TCP, connects within a deadline. send dispatches by
 * kind: datagram kinds send one message per datagram, cut to kMaxDatagramBytes, while TCP writes
 * octet-counted frames ("LEN message") gathered into chunks of about kChunkBytes. Every wait polls
 * against the caller's deadline, a failure stores mLastError and closes the socket, and send
 * returns how many messages the caller may drop. mPartial carries the tail of a half-written TCP
 * frame to the next send.
 */
#include "RootLogger/sinks/internal/SyslogTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "RootLogger/sinks/internal/SyslogFormatter.h"

namespace tavrin::sinks::internal {

namespace {

// Frames gathered into one write: large enough that a write costs little per record, small
// enough to stay well inside a socket's send buffer.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;

// poll needs a non-negative int timeout, so the time left is clamped to 0..1000000 ms; a passed
// deadline gives 0, a poll that returns at once.
int remainingMilliseconds(SyslogTransport::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SyslogTransport::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000000));
}

const char* kindName(SyslogTransport::Kind kind) {
    switch (kind) {
        case SyslogTransport::Kind::Unix: return "unix";
        case SyslogTransport::Kind::Udp: return "udp";
        case SyslogTransport::Kind::Tcp: return "tcp";
    }
    return "?";
}

}  // namespace

SyslogTransport::SyslogTransport(Kind kind, const std::string& address, std::uint16_t port)
    : mKind(kind), mAddress(address), mPort(port) {
    if (address.empty()) {
        throw std::invalid_argument("SyslogSink: option 'address' is empty");
    }
    if (kind == Kind::Unix) {
        sockaddr_un unixAddress{};
        // sun_path must hold the path plus its terminating NUL, hence the >= test.
        if (address.size() >= sizeof unixAddress.sun_path) {
            throw std::invalid_argument("SyslogSink: option 'address' (socket path '" + address + "') is longer than " +
                                        std::to_string(sizeof unixAddress.sun_path - 1) + " bytes");
        }
        unixAddress.sun_family = AF_UNIX;
        std::memcpy(unixAddress.sun_path, address.c_str(), address.size() + 1);
        std::memcpy(&mPeer, &unixAddress, sizeof unixAddress);
        // The peer length counts only the path and its NUL, not the whole sockaddr_un.
        mPeerLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
        return;
    }
    if (port == 0) {
        throw std::invalid_argument("SyslogSink: option 'port' is 0");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    // The service is the port as a number string, so AI_NUMERICSERV skips any service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0 || found == nullptr) {
        throw std::invalid_argument("SyslogSink: option 'address' ('" + address +
                                    "') cannot be resolved: " + (status != 0 ? gai_strerror(status) : "no address"));
    }
    // Only the first result is kept; resolution happens once here, so every later connect uses
    // this same address.
    std::memcpy(&mPeer, found->ai_addr, found->ai_addrlen);
    mPeerLength = found->ai_addrlen;
    ::freeaddrinfo(found);
}

SyslogTransport::~SyslogTransport() {
    disconnect();
}

std::string SyslogTransport::describe() const {
    std::string text = std::string(kindName(mKind)) + " " + mAddress;
    if (mKind != Kind::Unix) {
        text += ":" + std::to_string(mPort);
    }
    return text;
}

void SyslogTransport::fail(const char* operation, int error) {
    // mLastError holds only the latest failure; disconnect then closes the socket, so the next
    // send returns 0 until connect succeeds.
    mLastError = std::string(operation) + ": " + std::strerror(error);
    disconnect();
}

void SyslogTransport::disconnect() {
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
    // A new connection must start at a frame boundary, so leftover frame bytes of the old stream
    // are discarded.
    mPartial.clear();
}

bool SyslogTransport::connect(Clock::time_point deadline) {
    // Each connect starts from a fresh socket, closing any previous one.
    disconnect();
    const int type = mKind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    mSocket = ::socket(mPeer.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mSocket < 0) {
        fail("socket", errno);
        return false;
    }
    if (mKind == Kind::Udp) {
        // UDP stays unconnected; sendDatagrams passes mPeer with every sendto.
        return true;  // each datagram names its destination; nothing to wait for
    }
    if (::connect(mSocket, reinterpret_cast<const sockaddr*>(&mPeer), mPeerLength) == 0) {
        return true;
    }
    // On a nonblocking socket a TCP connect normally returns EINPROGRESS, and the socket becoming
    // writable then marks the end of the attempt.
    if (errno != EINPROGRESS) {
        fail("connect", errno);
        return false;
    }
    pollfd entry{mSocket, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        // A poll that times out is reported as ETIMEDOUT.
        fail("connect", ready == 0 ? ETIMEDOUT : errno);
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        fail("connect", error != 0 ? error : errno);
        return false;
    }
    return true;
}

bool SyslogTransport::peerClosed() const {
    if (mKind != Kind::Tcp || mSocket < 0) {
        return false;
    }
    pollfd entry{mSocket, POLLIN | POLLRDHUP, 0};
    // The zero timeout makes this a check that never blocks; any readable data, hangup or error
    // counts as closed.
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool SyslogTransport::waitWritable(Clock::time_point deadline) {
    pollfd entry{mSocket, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Writes data[written, size) until done, the deadline (true, still connected) or a failure (false).
bool SyslogTransport::writeAll(const char* data, std::size_t size, std::size_t& written, Clock::time_point deadline) {
    while (written < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        const ssize_t result = ::send(mSocket, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(deadline)) {
                // On the deadline it returns true with written still short of size; callers tell
                // this apart from completion by comparing the two.
                return true;
            }
            continue;
        }
        // send returning 0 sets no errno, so that case is reported as EPIPE.
        fail("send", result < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

std::size_t SyslogTransport::send(const std::vector<std::string>& messages, Clock::time_point deadline) {
    if (mSocket < 0) {
        // Without a socket nothing is sent, and 0 tells the caller to keep every message.
        return 0;
    }
    return mKind == Kind::Tcp ? sendStream(messages, deadline) : sendDatagrams(messages, deadline);
}

std::size_t SyslogTransport::sendDatagrams(const std::vector<std::string>& messages, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < messages.size()) {
        const std::string& message = messages[sent];
        // A longer message is cut at a UTF-8 boundary within kMaxDatagramBytes and its rest is
        // dropped, not sent in a further datagram.
        const std::size_t length = SyslogFormatter::utf8CutPoint(message, kMaxDatagramBytes);
        // The Unix socket was connected in connect, so plain send is enough there.
        const ssize_t result = mKind == Kind::Udp
                                   ? ::sendto(mSocket, message.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT,
                                              reinterpret_cast<const sockaddr*>(&mPeer), mPeerLength)
                                   : ::send(mSocket, message.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result >= 0) {
            ++sent;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // A full receive queue at the collector (Unix) or a full send buffer (Udp): wait for room.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            if (!waitWritable(deadline)) {
                // On the deadline the count so far is returned and the remaining messages stay
                // with the caller.
                break;
            }
            continue;
        }
        // fail closes the socket, so the returned count is final for this call.
        fail("send", errno);
        break;
    }
    return sent;
}

std::size_t SyslogTransport::sendStream(const std::vector<std::string>& messages, Clock::time_point deadline) {
    // A frame begun on the previous call must be finished before any new frame, or two frames'
    // bytes would interleave; until it is, no new message is taken.
    if (!mPartial.empty()) {
        std::size_t written = 0;
        if (!writeAll(mPartial.data(), mPartial.size(), written, deadline)) {
            return 0;
        }
        mPartial.erase(0, written);
        if (!mPartial.empty()) {
            return 0;
        }
    }
    std::size_t taken = 0;
    std::vector<std::size_t> ends;  // end offset of each frame in mChunk
    while (taken < messages.size()) {
        mChunk.clear();
        ends.clear();
        // At least one frame always goes in, and frames are added until the chunk reaches
        // kChunkBytes, so the last frame can carry it past that size.
        for (std::size_t i = taken; i < messages.size() && (mChunk.empty() || mChunk.size() < kChunkBytes); ++i) {
            // Octet counting: the decimal byte count of the message, a space, then the message,
            // with no trailer; e.g. a 100-byte message makes a 104-byte frame.
            mChunk += std::to_string(messages[i].size());
            mChunk += ' ';
            mChunk += messages[i];
            ends.push_back(mChunk.size());
        }
        std::size_t written = 0;
        if (!writeAll(mChunk.data(), mChunk.size(), written, deadline)) {
            // The frames written whole have reached the kernel; a frame cut by the failure is sent
            // again whole after reconnecting.
            return taken + static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
        }
        if (written < mChunk.size()) {
            // Deadline: frames not begun stay with the caller; a begun one is finished first next time.
            const auto whole =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
            // begunAt is where the first unfinished frame starts.
            const std::size_t begunAt = whole == 0 ? 0 : ends[whole - 1];
            if (written > begunAt) {
                // Its unwritten tail is kept and the frame counts as taken, since its start is
                // already in the stream; e.g. ends {104, 208} and written 150 keep bytes 150..207
                // and return taken + 2.
                mPartial.assign(mChunk, written, ends[whole] - written);
                return taken + whole + 1;
            }
            return taken + whole;
        }
        // The whole chunk went out, so the next chunk starts after its frames, under the same
        // deadline.
        taken += ends.size();
    }
    return taken;
}

}  // namespace tavrin::sinks::internal
