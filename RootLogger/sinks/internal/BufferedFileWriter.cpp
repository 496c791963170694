#include "RootLogger/sinks/internal/BufferedFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <unordered_set>

#include "RootLogger/sinks/internal/LineLayout.h"

namespace tavrin::sinks::internal {

namespace {

constexpr std::size_t kPushSize = std::size_t{64} * 1024;          // a full buffer goes to the kernel at once
constexpr std::size_t kMaxPending = std::size_t{8} * 1024 * 1024;  // kept while writes fail; beyond, dropped
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kTimerTick = std::chrono::milliseconds(250);
constexpr auto kMaxAge = std::chrono::milliseconds(500);  // tick + age stays under one second

// One thread for the whole process that pushes buffers which have waited too long, so that a
// quiet program still has its last lines on disk within a second. It is never destroyed: file
// sinks held by the never-destroyed root logger may outlive every static object.
class PushTimer {
public:
    static PushTimer& instance() {
        static PushTimer* timer = new PushTimer;
        return *timer;
    }

    void add(BufferedFileWriter* writer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mWriters.insert(writer);
        if (!mStarted) {
            mStarted = true;
            std::thread([this] { run(); }).detach();
        }
    }

    // Returns once the timer no longer touches `writer`.
    void remove(BufferedFileWriter* writer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mWriters.erase(writer);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mCondition.wait_for(lock, kTimerTick);
            // Writers leave only under mMutex, so each one stays alive while it is pushed.
            for (BufferedFileWriter* writer : mWriters) {
                writer->pushIfOlderThan(kMaxAge);
            }
        }
    }

    std::mutex mMutex;  // guards mWriters and mStarted; taken before any writer's mutex
    std::condition_variable mCondition;
    std::unordered_set<BufferedFileWriter*> mWriters;
    bool mStarted = false;
};

}  // namespace

std::string parentDirectory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int createDirectories(const std::string& directory) {
    if (directory.empty()) {
        return 0;
    }
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    }
    const std::string parent = parentDirectory(directory);
    if (!parent.empty() && parent != directory) {
        if (const int error = createDirectories(parent)) {
            return error;
        }
    }
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

BufferedFileWriter::BufferedFileWriter(std::string sinkKind) : mSinkKind(std::move(sinkKind)) {
    mBuffer.reserve(kPushSize * 2);
    PushTimer::instance().add(this);
}

BufferedFileWriter::~BufferedFileWriter() {
    PushTimer::instance().remove(this);
    std::lock_guard<std::mutex> lock(mMutex);
    closeLocked();
}

bool BufferedFileWriter::open(const std::string& path, bool truncate) {
    std::lock_guard<std::mutex> lock(mMutex);
    closeLocked();
    mPath = path;
    return openLocked(truncate);
}

void BufferedFileWriter::close() {
    std::lock_guard<std::mutex> lock(mMutex);
    closeLocked();
}

void BufferedFileWriter::reopenBeforeNextWrite() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReopen = true;
}

std::size_t BufferedFileWriter::prepare(Layout layout, const std::string& formattedLine,
                                        const LogComponents& components) {
    mLine.clear();
    appendRecordLine(mLine, layout, formattedLine, components);
    return mLine.size();
}

void BufferedFileWriter::commit(bool pushNow) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mBuffer.empty()) {
        mOldest = std::chrono::steady_clock::now();
    }
    mBuffer += mLine;
    // While writes fail, a full buffer retries at most every kRetryPause instead of on every record.
    if (pushNow || (mBuffer.size() >= kPushSize && (!mFailing || std::chrono::steady_clock::now() >= mNextRetry))) {
        pushLocked();
    }
}

void BufferedFileWriter::push() {
    std::lock_guard<std::mutex> lock(mMutex);
    pushLocked();
}

void BufferedFileWriter::pushIfOlderThan(std::chrono::steady_clock::duration age) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mBuffer.empty() && std::chrono::steady_clock::now() - mOldest >= age) {
        pushLocked();
    }
}

std::uint64_t BufferedFileWriter::size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFileSize + mBuffer.size();
}

void BufferedFileWriter::recordError(const char* action, const std::string& target, int error) {
    mErrors.record(describeSink(), action, target, error);
}

std::uint64_t BufferedFileWriter::droppedRecords() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDropped;
}

std::string BufferedFileWriter::path() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPath;
}

std::string BufferedFileWriter::describeSink() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return describeSinkLocked();
}

std::string BufferedFileWriter::describeSinkLocked() const {
    return mSinkKind + " \"" + mPath + "\"";
}

std::string BufferedFileWriter::describe(Layout layout, const std::string& details) const {
    std::string info = describeSink() + " layout=" + layoutName(layout);
    if (!details.empty()) {
        info += ' ';
        info += details;
    }
    info += " errors=" + std::to_string(errorCount());
    if (const std::uint64_t dropped = droppedRecords()) {
        info += " dropped=" + std::to_string(dropped);
    }
    return info;
}

bool BufferedFileWriter::openLocked(bool truncate) {
    mReopen = false;
    mFileSize = 0;
    if (const int error = createDirectories(parentDirectory(mPath))) {
        mErrors.record(describeSinkLocked(), "create the directory of", mPath, error);
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd;
    do {
        fd = ::open(mPath.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        mErrors.record(describeSinkLocked(), "open", mPath, errno);
        return false;
    }
    if (truncate) {
        // O_TRUNC without O_APPEND: appending from here on keeps concurrent writers' lines whole.
        ::fcntl(fd, F_SETFL, O_APPEND);
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
        mFileSize = static_cast<std::uint64_t>(status.st_size);
    }
    mFd = fd;
    return true;
}

void BufferedFileWriter::closeLocked() {
    pushLocked();
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

void BufferedFileWriter::pushLocked() {
    if (mBuffer.empty() || mPath.empty()) {
        return;
    }
    if (mReopen && mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
    if (mFd < 0 && !openLocked(false)) {
        mReopen = true;  // try again on the next push
    } else {
        std::size_t done = 0;
        while (done < mBuffer.size()) {
            const ssize_t written = ::write(mFd, mBuffer.data() + done, mBuffer.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                mErrors.record(describeSinkLocked(), "write to", mPath, written < 0 ? errno : EIO);
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        mFileSize += done;
        mBuffer.erase(0, done);
        if (mBuffer.empty()) {
            mFailing = false;
            return;
        }
    }
    mFailing = true;
    mNextRetry = std::chrono::steady_clock::now() + kRetryPause;
    // The data stays for the next attempt, but only up to a bound.
    if (mBuffer.size() > kMaxPending) {
        mDropped += static_cast<std::uint64_t>(std::count(mBuffer.begin(), mBuffer.end(), '\n'));
        mBuffer.clear();
    }
}

}  // namespace tavrin::sinks::internal
