#include "RootLogger/sinks/SyslogSink.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "RootLogger/sinks/internal/SyslogFormatter.h"
#include "RootLogger/sinks/internal/SyslogTransport.h"

namespace tavrin::sinks {

namespace {

using Clock = std::chrono::steady_clock;
using internal::SyslogFormatter;
using internal::SyslogTransport;

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kMaxBackoff{2000};
constexpr std::chrono::milliseconds kConnectTimeout{1000};
// How long one send waits for a full socket before the sender looks at its state again (stop,
// flush); the connection stays up.
constexpr std::chrono::milliseconds kSendSlice{200};
constexpr std::size_t kBatchRecords = 1024;
constexpr std::size_t kMaxAppNameBytes = 48;  // RFC 5424 APP-NAME

bool validAppName(const std::string& name) {
    if (name.empty() || name.size() > kMaxAppNameBytes) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126 && c != ':' && c != '[' && c != ']';
    });
}

// The program's name made fit for APP-NAME; users who want another one pass it.
std::string programAppName() {
    std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    name = name.substr(0, kMaxAppNameBytes);
    for (char& c : name) {
        if (!validAppName(std::string(1, c))) {
            c = '_';
        }
    }
    return name.empty() ? "-" : name;
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return "-";
    }
    std::string name(buffer);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 33 || byte > 126) {
            c = '_';
        }
    }
    return name;
}

SyslogSink::Options checked(SyslogSink::Options options) {
    if (options.facility < 0 || options.facility > 23) {
        throw std::invalid_argument("SyslogSink: option 'facility' is " + std::to_string(options.facility) +
                                    ", outside 0..23");
    }
    switch (options.transport) {
        case SyslogSink::Transport::Unix:
        case SyslogSink::Transport::Udp:
        case SyslogSink::Transport::Tcp: break;
        default: throw std::invalid_argument("SyslogSink: option 'transport' is not Unix, Udp or Tcp");
    }
    if (options.appName.empty()) {
        options.appName = programAppName();
    } else if (!validAppName(options.appName)) {
        throw std::invalid_argument("SyslogSink: option 'appName' ('" + options.appName +
                                    "') must be 1 to 48 printable ASCII characters without ':', '[' and ']'");
    }
    return options;
}

SyslogTransport::Kind kindOf(SyslogSink::Transport transport) {
    switch (transport) {
        case SyslogSink::Transport::Unix: return SyslogTransport::Kind::Unix;
        case SyslogSink::Transport::Udp: return SyslogTransport::Kind::Udp;
        case SyslogSink::Transport::Tcp: break;
    }
    return SyslogTransport::Kind::Tcp;
}

}  // namespace

class SyslogSink::Impl {
public:
    explicit Impl(Options options)
        : mOptions(checked(std::move(options))),
          mFormatter(mOptions.transport == Transport::Unix ? SyslogFormatter::Layout::Local
                                                           : SyslogFormatter::Layout::Rfc5424,
                     mOptions.facility, hostName(), mOptions.appName, std::to_string(::getpid())),
          mTransport(kindOf(mOptions.transport), mOptions.address, mOptions.port),
          mDescription(mTransport.describe()) {
        mSender = std::thread([this] { run(); });
    }

    ~Impl() { shutdown(); }

    void log(const LogComponents& record) {
        if (mClosed.load(std::memory_order_acquire)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::string message;
        mFormatter.format(record, std::chrono::system_clock::now(), message);
        std::unique_lock<std::mutex> lock(mMutex);
        if (full(message.size()) && mConnected.load(std::memory_order_relaxed)) {
            // A collector that keeps taking records slows the worker down instead of losing them;
            // one that has taken nothing for kStallLimit loses the oldest without a wait.
            const auto stalledAt = mLastProgress + kStallLimit;
            if (Clock::now() < stalledAt) {
                mProgress.wait_until(lock, stalledAt, [&] {
                    return !full(message.size()) || mStopping || !mConnected.load(std::memory_order_relaxed);
                });
            }
        }
        while (full(message.size()) && !mBuffer.empty()) {
            dropOldest();
        }
        mBufferedBytes += message.size();
        mBuffer.push_back(std::move(message));
        // Without a connection the sender waits for its next attempt, which a record does not
        // bring forward: waking it for every record would only cost.
        if (mSenderWaiting && mConnected.load(std::memory_order_relaxed)) {
            mWake.notify_one();
        }
    }

    void flush() {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mStopping || drained()) {
            return;
        }
        const std::uint64_t failuresBefore = mFailedAttempts;
        ++mFlushRequests;
        mWake.notify_one();
        mProgress.wait_for(lock, kFlushLimit,
                           [&] { return drained() || mFailedAttempts != failuresBefore || mStopping; });
    }

    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mStopping) {
                mStopping = true;
                mStopDeadline = Clock::now() + kShutdownLimit;
                mClosed.store(true, std::memory_order_release);
            }
            mWake.notify_all();
            mProgress.notify_all();
        }
        std::lock_guard<std::mutex> joinLock(mJoinMutex);
        if (mSender.joinable()) {
            mSender.join();
        }
    }

    std::string info() const {
        return "SyslogSink " + mDescription + " delivered=" + std::to_string(delivered()) +
               " dropped=" + std::to_string(dropped());
    }

    std::uint64_t delivered() const { return mDelivered.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return mDropped.load(std::memory_order_relaxed); }
    bool connected() const { return mConnected.load(std::memory_order_relaxed); }

private:
    // The sender thread: connects (with back-off), takes batches from the buffer and writes them.
    // The socket is its own; the mutex is never held while it waits on the socket.
    void run() {
        ::pthread_setname_np(::pthread_self(), "SyslogSink");
        std::unique_lock<std::mutex> lock(mMutex);
        auto backoff = kFirstBackoff;
        auto nextAttempt = Clock::now();
        while (true) {
            const auto now = Clock::now();
            if (mStopping && (mBuffer.empty() || now >= mStopDeadline)) {
                break;
            }
            if (!mTransport.connected()) {
                // A flush or the shutdown gets one attempt at once, without waiting out the back-off.
                const bool urgent = mFlushRequests != mFlushRequestsServed || (mStopping && !mStopAttempted);
                if (now < nextAttempt && !urgent) {
                    waitForWork(lock, mStopping ? std::min(nextAttempt, mStopDeadline) : nextAttempt);
                    continue;
                }
                mStopAttempted = mStopAttempted || mStopping;
                mFlushRequestsServed = mFlushRequests;
                auto deadline = Clock::now() + kConnectTimeout;
                if (mStopping) {
                    deadline = std::min(deadline, mStopDeadline);
                }
                lock.unlock();
                const bool opened = mTransport.connect(deadline);
                lock.lock();
                mConnected.store(opened, std::memory_order_relaxed);
                if (opened) {
                    backoff = kFirstBackoff;
                    mLastProgress = Clock::now();
                } else {
                    nextAttempt = Clock::now() + backoff;
                    backoff = std::min(backoff * 2, kMaxBackoff);
                    ++mFailedAttempts;
                }
                mProgress.notify_all();
                continue;
            }
            if (mBuffer.empty()) {
                waitForWork(lock, Clock::time_point::max());
                continue;
            }
            takeBatch();
            mProgress.notify_all();  // room in the buffer
            const auto deadline =
                std::min(Clock::now() + kSendSlice, mStopping ? mStopDeadline : Clock::time_point::max());
            lock.unlock();
            std::size_t taken = 0;
            if (mTransport.peerClosed()) {
                mTransport.disconnect();
            } else {
                taken = mTransport.send(mBatch, deadline);
            }
            lock.lock();
            mDelivered.fetch_add(taken, std::memory_order_relaxed);
            if (taken > 0) {
                mLastProgress = Clock::now();
            }
            putBackUnsent(taken);
            if (!mTransport.connected()) {
                mConnected.store(false, std::memory_order_relaxed);
                nextAttempt = Clock::now() + backoff;
            }
            mProgress.notify_all();
        }
        // Whatever is still here could not be sent in time.
        mDropped.fetch_add(mBuffer.size(), std::memory_order_relaxed);
        mBuffer.clear();
        mBufferedBytes = 0;
        mTransport.disconnect();
        mConnected.store(false, std::memory_order_relaxed);
        mProgress.notify_all();
    }

    // Moves up to kBatchRecords of the oldest records into mBatch, marked in flight. Under mMutex.
    void takeBatch() {
        const std::size_t count = std::min(mBuffer.size(), kBatchRecords);
        mBatch.clear();
        for (std::size_t i = 0; i < count; ++i) {
            mBufferedBytes -= mBuffer.front().size();
            mBatch.push_back(std::move(mBuffer.front()));
            mBuffer.pop_front();
        }
        mInFlight = count;
    }

    // What the transport did not take of mBatch goes back to the front, in order, as the oldest
    // records; beyond the bounds the oldest are dropped. Under mMutex.
    void putBackUnsent(std::size_t taken) {
        for (std::size_t i = mBatch.size(); i > taken; --i) {
            mBufferedBytes += mBatch[i - 1].size();
            mBuffer.push_front(std::move(mBatch[i - 1]));
        }
        mInFlight = 0;
        while (full(0) && !mBuffer.empty()) {
            dropOldest();
        }
    }

    // One wait; the caller looks at the state again afterwards. Whoever changes what the sender
    // waits for does so under mMutex and notifies mWake, so no change is missed.
    void waitForWork(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
        mSenderWaiting = true;
        if (until == Clock::time_point::max()) {
            mWake.wait(lock);
        } else {
            mWake.wait_until(lock, until);
        }
        mSenderWaiting = false;
    }

    // Whether a record of `bytes` more would go beyond the buffer's bounds.
    bool full(std::size_t bytes) const {
        return mBuffer.size() + (bytes > 0 ? 1 : 0) > kBufferRecords || mBufferedBytes + bytes > kBufferBytes;
    }
    bool drained() const { return mBuffer.empty() && mInFlight == 0; }
    void dropOldest() {
        mBufferedBytes -= mBuffer.front().size();
        mBuffer.pop_front();
        mDropped.fetch_add(1, std::memory_order_relaxed);
    }

    const Options mOptions;
    SyslogFormatter mFormatter;  // log() only, on the root logger's worker
    SyslogTransport mTransport;  // the sender thread only (connected() also under mMutex)
    const std::string mDescription;
    std::vector<std::string> mBatch;  // the sender thread only

    std::mutex mMutex;
    std::condition_variable mWake;      // the sender: records, flush, stop
    std::condition_variable mProgress;  // log() and flush(): room, drained, an attempt failed
    // Guarded by mMutex:
    std::deque<std::string> mBuffer;
    std::size_t mBufferedBytes = 0;
    std::size_t mInFlight = 0;  // records the sender has taken and not yet settled
    bool mSenderWaiting = false;
    Clock::time_point mLastProgress{};  // when the sender last connected or handed records over
    std::uint64_t mFlushRequests = 0;
    std::uint64_t mFlushRequestsServed = 0;  // the sender made a connection attempt for these
    std::uint64_t mFailedAttempts = 0;
    bool mStopping = false;
    bool mStopAttempted = false;
    Clock::time_point mStopDeadline{};

    std::atomic<bool> mClosed{false};
    std::atomic<bool> mConnected{false};
    std::atomic<std::uint64_t> mDelivered{0};
    std::atomic<std::uint64_t> mDropped{0};

    std::mutex mJoinMutex;  // shutdown() from two threads joins once
    std::thread mSender;
};

SyslogSink::SyslogSink(Options options) : mImpl(std::make_unique<Impl>(std::move(options))) {}

SyslogSink::~SyslogSink() = default;

void SyslogSink::log(const std::string& /*formattedLine*/, const tavrin::LogComponents& components) {
    mImpl->log(components);
}

void SyslogSink::clear() {}

void SyslogSink::shutdown() {
    mImpl->shutdown();
}

void SyslogSink::flush() {
    mImpl->flush();
}

void SyslogSink::getInfo(std::string& info) {
    info = mImpl->info();
}

std::uint64_t SyslogSink::delivered() const {
    return mImpl->delivered();
}

std::uint64_t SyslogSink::dropped() const {
    return mImpl->dropped();
}

bool SyslogSink::connected() const {
    return mImpl->connected();
}

}  // namespace tavrin::sinks
