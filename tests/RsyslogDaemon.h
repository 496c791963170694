#pragma once

// A real rsyslogd of the test's own: its configuration, socket, work directory and output live in a
// temporary directory; it listens on one free loopback port for TCP (imtcp) and UDP (imudp) and on
// a Unix datagram socket in that directory (imuxsock), and writes every message it receives as
// one line of fields to a file. Started as a child process and stopped by its process id; never
// touches the machine's own syslog daemon. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class RsyslogDaemon {
public:
    // One line of the output: the fields the daemon parsed out of one message.
    struct Message {
        int severity = -1;
        int facility = -1;
        std::string appName;
        std::string processId;
        std::string messageId;
        std::string structuredData;
        std::string text;  // rsyslog's MSG (for the local layout with its leading space)
    };

    static constexpr const char* kProgram = "/usr/sbin/rsyslogd";

    // Makes the directory, picks the port and writes the configuration; starts nothing.
    // `bulk`: the daemon's main queue takes and writes records in large batches (benchmarks).
    explicit RsyslogDaemon(bool bulk = false);
    // Stops the daemon and removes the directory.
    ~RsyslogDaemon();
    RsyslogDaemon(const RsyslogDaemon&) = delete;
    RsyslogDaemon& operator=(const RsyslogDaemon&) = delete;

    // Starts rsyslogd and waits (at most `limit`) until all three inputs listen. False with the
    // reason in error() when it does not; the daemon is stopped again then.
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(15));
    // SIGTERM, then SIGKILL after 10 s; waits for the process. Does nothing when not running.
    void stop();
    bool running() const { return mPid > 0; }

    std::uint16_t port() const { return mPort; }
    const std::string& socketPath() const { return mSocketPath; }
    const std::string& outputPath() const { return mOutputPath; }
    const std::string& error() const { return mError; }

    // The lines written so far, complete lines only.
    std::vector<std::string> lines() const;
    std::vector<Message> messages() const;
    // Lines written so far; reads only what was added since the last call.
    std::size_t lineCount() const;
    // Waits until at least `count` lines are written; true if they are.
    bool waitForLines(std::size_t count, std::chrono::milliseconds limit) const;
    // Waits until the number of lines stops growing for `quiet`, at most `limit`; returns it.
    std::size_t waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const;

    static Message parse(const std::string& line);

private:
    bool listening() const;

    std::string mDirectory;
    std::string mConfigPath;
    std::string mPidPath;
    std::string mSocketPath;
    std::string mOutputPath;
    std::uint16_t mPort = 0;
    pid_t mPid = -1;
    std::string mError;
    mutable std::size_t mCountedBytes = 0;  // lineCount's progress through the output
    mutable std::size_t mCountedLines = 0;
};

}  // namespace testsupport
