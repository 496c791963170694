// End-to-end rate of the syslog sink against a real rsyslogd on loopback, next to FileSink
// in the same run: N statements through the facade, timed from the first statement until
// the collector has written the last record to its file (for the file sink: until the sink has
// written and flushed it). The collector writes a file too, so the ratio shows what the transport
// and the collector add. Every scenario checks that every record was written; a loss makes the
// program exit with status 1.
//
//   syslog_bench [--records=N]     default 1,000,000
//
// A last scenario sends over TCP to a reader in this program that only counts frames: the sink's
// own cost, without the collector's.
//
// Statements are the statement macro, as users write them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/Log.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/SyslogSink.h"
#include "RsyslogDaemon.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using tavrin::sinks::SyslogSink;
using Clock = std::chrono::steady_clock;

// Lines in a file, read back after the run.
std::uint64_t countLines(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    std::uint64_t lines = 0;
    char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        lines += static_cast<std::uint64_t>(std::count(block, block + got, '\n'));
    }
    std::fclose(file);
    return lines;
}

void produce(std::uint64_t records) {
    for (std::uint64_t i = 0; i < records; ++i) {
        RLOG_INFO("bench", "bench statement {} with a payload of about sixty bytes", i);
    }
}

struct Result {
    const char* name;
    double seconds;
    std::uint64_t written;
    double handedOver;  // seconds until the sink had handed every record to the transport
};

Result runFile(std::uint64_t records, const std::string& path) {
    std::remove(path.c_str());
    auto sink = std::make_shared<tavrin::sinks::FileSink>(path);
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    const auto start = Clock::now();
    produce(records);
    RootLoggerWrapper::flush();  // the worker has run every record and the sink has flushed
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RootLoggerWrapper::unregisterLogger(sink);
    RootLoggerWrapper::flush();
    return {"FileSink", seconds, countLines(path), seconds};
}

Result runSyslog(std::uint64_t records, SyslogSink::Transport transport, const char* name) {
    testsupport::RsyslogDaemon daemon(true);
    if (!daemon.start()) {
        std::fprintf(stderr, "syslog_bench: %s\n", daemon.error().c_str());
        return {name, 0, 0, 0};
    }
    SyslogSink::Options options;
    options.transport = transport;
    options.address = transport == SyslogSink::Transport::Unix ? daemon.socketPath() : "127.0.0.1";
    options.port = daemon.port();
    options.appName = "syslog_bench";
    auto sink = std::make_shared<SyslogSink>(options);
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    const auto start = Clock::now();
    produce(records);
    const auto limit = std::chrono::milliseconds(60000 + records / 10);
    // When the sink has handed the last record to the socket: the rest is the collector's time.
    while (sink->delivered() + sink->dropped() < records && Clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double handedOver = std::chrono::duration<double>(Clock::now() - start).count();
    const bool complete = daemon.waitForLines(records, limit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!complete) {
        std::fprintf(stderr, "syslog_bench: %s: collector wrote %zu of %llu (delivered %llu, dropped %llu)\n", name,
                     daemon.lineCount(), static_cast<unsigned long long>(records),
                     static_cast<unsigned long long>(sink->delivered()),
                     static_cast<unsigned long long>(sink->dropped()));
    }
    RootLoggerWrapper::unregisterLogger(sink);
    RootLoggerWrapper::flush();
    return {name, seconds, daemon.lineCount(), handedOver};
}

// Accepts one TCP connection on loopback and reads octet-counted frames as fast as they come,
// counting them: the sink's own cost without a collector's parsing and writing.
class FrameCounter {
public:
    FrameCounter() {
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mListener, 1) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("FrameCounter: cannot listen");
        }
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { run(); });
    }
    ~FrameCounter() {
        ::shutdown(mListener, SHUT_RDWR);
        mThread.join();
        ::close(mListener);
    }
    std::uint16_t port() const { return mPort; }
    std::uint64_t frames() const { return mFrames.load(); }

private:
    void run() {
        const int connection = ::accept(mListener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        std::vector<char> block(1 << 20);
        std::uint64_t length = 0;  // of the frame being read; 0 while reading its length
        std::uint64_t left = 0;
        ssize_t got = 0;
        while ((got = ::read(connection, block.data(), block.size())) > 0) {
            for (ssize_t i = 0; i < got;) {
                if (left > 0) {
                    const auto step = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(got - i));
                    left -= step;
                    i += static_cast<ssize_t>(step);
                    if (left == 0) {
                        mFrames.fetch_add(1);
                    }
                } else if (block[static_cast<std::size_t>(i)] == ' ') {
                    left = length;
                    length = 0;
                    ++i;
                } else {
                    length = length * 10 + static_cast<std::uint64_t>(block[static_cast<std::size_t>(i)] - '0');
                    ++i;
                }
            }
        }
        ::close(connection);
    }

    int mListener = -1;
    std::uint16_t mPort = 0;
    std::atomic<std::uint64_t> mFrames{0};
    std::thread mThread;
};

Result runDiscarding(std::uint64_t records) {
    const char* name = "syslog sink, TCP to a reader that only counts frames";
    FrameCounter counter;
    SyslogSink::Options options;
    options.transport = SyslogSink::Transport::Tcp;
    options.address = "127.0.0.1";
    options.port = counter.port();
    options.appName = "syslog_bench";
    auto sink = std::make_shared<SyslogSink>(options);
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    const auto start = Clock::now();
    produce(records);
    const auto limit = std::chrono::milliseconds(60000 + records / 10);
    while (counter.frames() < records && Clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RootLoggerWrapper::unregisterLogger(sink);
    RootLoggerWrapper::flush();
    return {name, seconds, counter.frames(), seconds};
}

int runAll(int argc, char** argv) {
    std::uint64_t records = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            records = std::strtoull(argv[i] + 10, nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--records=N]\n", argv[0]);
            return 2;
        }
    }
    char directory[] = "/tmp/rootlogger-syslog-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string filePath = std::string(directory) + "/file_sink.log";

    const Result results[] = {
        runFile(records, filePath),
        runSyslog(records, SyslogSink::Transport::Tcp, "syslog sink, TCP to rsyslogd"),
        runSyslog(records, SyslogSink::Transport::Unix, "syslog sink, Unix socket to rsyslogd"),
        runDiscarding(records),
    };
    std::remove(filePath.c_str());
    ::rmdir(directory);

    const double fileRate = results[0].seconds > 0 ? static_cast<double>(records) / results[0].seconds : 0;
    int status = 0;
    std::printf("\n%llu records through the facade, end to end (until written by the sink or the collector)\n",
                static_cast<unsigned long long>(records));
    std::printf(
        "| scenario | seconds | records/s at the collector | vs file sink | sink done after (s) | complete |\n"
        "|---|---|---|---|---|---|\n");
    for (const auto& result : results) {
        const double rate = result.seconds > 0 ? static_cast<double>(records) / result.seconds : 0;
        const bool complete = result.written == records;
        status |= complete ? 0 : 1;
        std::printf("| %s | %.2f | %.0f | %.2fx | %.2f | %s |\n", result.name, result.seconds, rate,
                    fileRate > 0 ? rate / fileRate : 0.0, result.handedOver,
                    complete ? "yes" : ("NO: " + std::to_string(result.written)).c_str());
    }
    std::printf("target: TCP at least 0.5x the file sink\n");
    return status;
}

}  // namespace

// A failure to set up (no rsyslogd, no free port) ends the run with its reason, not with terminate.
int main(int argc, char** argv) {
    try {
        return runAll(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "syslog_bench: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "syslog_bench: unknown exception\n");
    }
    return 1;
}
