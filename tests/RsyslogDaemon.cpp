/*
 * Runs a private rsyslogd as a child process for tests and reads back what it writes. The
 * constructor creates a temporary directory, picks a loopback port and writes a configuration that
 * routes TCP, UDP and Unix-socket input into one output file. start() spawns the daemon and polls
 * until all three inputs answer, and stop() signals it and reaps it. lines(), messages() and
 * parse() read the output file. lineCount(), waitForLines() and waitForQuiet() share a byte
 * cursor, so repeated calls read only newly appended bytes. The destructor stops the daemon before
 * it removes the directory.
 */
#include "RsyslogDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port that neither TCP nor UDP uses right now (the kernel picks it for TCP, then UDP
// is bound to the same number to make sure). Another process may still take it before the daemon
// does; start() then fails with the daemon's own message.
std::uint16_t freePort() {
    // A failed bind leaves port at 0 and the loop retries with new sockets; after 20 failed
    // attempts it throws.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        std::uint16_t port = 0;
        // Binding TCP to port 0 lets the kernel choose; getsockname writes the chosen port into
        // address, so the UDP bind reuses that number. If the TCP bind fails, the UDP bind is
        // never tried.
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(tcp);
        ::close(udp);
        if (port != 0) {
            return port;
        }
    }
    throw std::runtime_error("RsyslogDaemon: no free loopback port");
}

// A successful connect means something accepts on the port; the probe connection is closed at
// once.
bool tcpAccepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return accepted;
}

// /proc/net/udp lists bound sockets as "sl local_address ..." with the address in hex, e.g.
// "0100007F:3A98" for 127.0.0.1:15000.
bool udpBound(std::uint16_t port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        // The header line yields "local_address", which never matches.
        fields >> slot >> local;
        if (local == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

RsyslogDaemon::RsyslogDaemon(bool bulk) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/rootlogger-rsyslog-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("RsyslogDaemon: mkdtemp: ") + std::strerror(errno));
    }
    mDirectory = pattern;
    mConfigPath = mDirectory + "/rsyslog.conf";
    mPidPath = mDirectory + "/rsyslogd.pid";
    mSocketPath = mDirectory + "/log.sock";
    mOutputPath = mDirectory + "/received.log";
    // This overload of create_directory throws filesystem_error on failure.
    std::filesystem::create_directory(mDirectory + "/work");
    mPort = freePort();

    // maxMessageSize above the largest UDP datagram, so that the daemon cuts nothing the sink
    // sends whole. The fields are separated by '|', the message last (it may hold '|' itself).
    std::ofstream config(mConfigPath);
    // The template writes seven fields in the order parse() reads them. In bulk mode a larger main
    // queue, batched dequeueing and a bigger omfile buffer are added.
    config << "global(workDirectory=\"" << mDirectory << "/work\" maxMessageSize=\"256k\")\n"
           << (bulk ? "main_queue(queue.size=\"200000\" queue.dequeueBatchSize=\"2048\")\n" : "")
           << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
           << "module(load=\"imtcp\")\n"
           << "module(load=\"imudp\")\n"
           << "input(type=\"imuxsock\" Socket=\"" << mSocketPath << "\" RateLimit.Interval=\"0\")\n"
           << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << mPort << "\")\n"
           << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << mPort << "\" rcvbufSize=\"32m\")\n"
           << "template(name=\"fields\" type=\"string\" string=\"%syslogseverity%|%syslogfacility%|%app-name%|"
              "%procid%|%msgid%|%structured-data%|%msg%\\n\")\n"
           << "action(type=\"omfile\" file=\"" << mOutputPath << "\" template=\"fields\""
           << (bulk ? " ioBufferSize=\"256k\"" : "") << ")\n";
    // A failure in any of the chained writes leaves the stream in a failed state, so one check
    // covers them all.
    if (!config) {
        throw std::runtime_error("RsyslogDaemon: cannot write " + mConfigPath);
    }
}

RsyslogDaemon::~RsyslogDaemon() {
    // The child is reaped before its socket, pid file and output are removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(mDirectory, ignored);
}

bool RsyslogDaemon::listening() const {
    // Ready only when all three hold: a TCP connect succeeds, UDP shows in /proc/net/udp, and the
    // path exists as a socket.
    struct stat status {};
    return tcpAccepts(mPort) && udpBound(mPort) && ::stat(mSocketPath.c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

bool RsyslogDaemon::start(std::chrono::milliseconds limit) {
    if (running()) {
        return true;
    }
    // Checked before spawning so that error() names the missing program rather than a spawn
    // failure.
    if (::access(kProgram, X_OK) != 0) {
        mError = std::string(kProgram) + " is missing: install Debian's rsyslog package (scripts/test.sh does)";
        return false;
    }
    const std::string log = mDirectory + "/rsyslogd.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stdout and stderr both go to rsyslogd.out, which is read
    // back if the daemon exits early.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // -n keeps rsyslogd in the foreground, so the spawned pid is the daemon itself and waitpid can
    // reap it.
    std::vector<std::string> arguments = {kProgram, "-n", "-f", mConfigPath, "-i", mPidPath};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        // The pointers refer into the strings in arguments, which outlive the spawn call; the
        // trailing nullptr ends argv.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno.
    if (status != 0) {
        mError = std::string("posix_spawn: ") + std::strerror(status);
        return false;
    }
    mPid = pid;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int exitStatus = 0;
        // waitpid returns mPid only if the child has already exited; clearing mPid makes the later
        // stop() do nothing.
        if (::waitpid(mPid, &exitStatus, WNOHANG) == mPid) {
            mPid = -1;
            std::ifstream output(log);
            std::stringstream text;
            text << output.rdbuf();
            mError = "rsyslogd exited at start: " + text.str();
            return false;
        }
        // Polls every 20 ms, so the default 15 s limit allows about 750 checks.
        if (listening()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mError = "rsyslogd did not listen within " + std::to_string(limit.count()) + " ms";
    // On timeout the child is still running; stopping it leaves running() false.
    stop();
    return false;
}

void RsyslogDaemon::stop() {
    if (mPid <= 0) {
        return;
    }
    ::kill(mPid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means the child is still alive. Both mPid (reaped) and -1 (error) end the loop.
    while (::waitpid(mPid, &status, WNOHANG) == 0) {
        // After 10 s of SIGTERM, SIGKILL is sent and the blocking waitpid reaps the child.
        if (Clock::now() >= deadline) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mPid = -1;
}

std::vector<std::string> RsyslogDaemon::lines() const {
    std::ifstream file(mOutputPath, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    std::vector<std::string> result;
    std::size_t begin = 0;
    // Only lines ending in '\n' are returned; a partly written last line is dropped, e.g. "a\nb"
    // gives {"a"}.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        result.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

RsyslogDaemon::Message RsyslogDaemon::parse(const std::string& line) {
    Message message;
    std::vector<std::string> fields;
    std::size_t begin = 0;
    // Splits off exactly six fields; the remainder is the message, so any '|' inside it is kept.
    // With fewer than six separators the result keeps its defaults: severity and facility -1 and
    // empty strings.
    for (int i = 0; i < 6; ++i) {
        const std::size_t end = line.find('|', begin);
        if (end == std::string::npos) {
            return message;
        }
        fields.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    // atoi yields 0 for text that is not a number.
    message.severity = std::atoi(fields[0].c_str());
    message.facility = std::atoi(fields[1].c_str());
    message.appName = fields[2];
    message.processId = fields[3];
    message.messageId = fields[4];
    message.structuredData = fields[5];
    message.text = line.substr(begin);
    return message;
}

std::vector<RsyslogDaemon::Message> RsyslogDaemon::messages() const {
    std::vector<Message> result;
    for (const auto& line : lines()) {
        result.push_back(parse(line));
    }
    return result;
}

std::size_t RsyslogDaemon::lineCount() const {
    std::ifstream file(mOutputPath, std::ios::binary);
    // Resumes at the byte already counted; the mutable counters let this const method advance the
    // cursor.
    file.seekg(static_cast<std::streamoff>(mCountedBytes));
    char block[1 << 16];
    // The last short block fails read() but still has gcount() above 0, so it is counted. For
    // example, 70000 new bytes are read as 65536 and then 4464. A missing file adds nothing.
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            mCountedLines += block[i] == '\n' ? 1 : 0;
        }
        mCountedBytes += got;
    }
    return mCountedLines;
}

bool RsyslogDaemon::waitForLines(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // Each poll scans only the bytes appended since the previous poll.
    while (lineCount() < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::size_t RsyslogDaemon::waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    std::size_t count = lineCount();
    auto changed = Clock::now();
    // Every change in the count restarts the quiet period. The loop ends after `quiet` with no
    // change or at the deadline, whichever comes first.
    while (Clock::now() < deadline && Clock::now() - changed < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = lineCount();
        if (now != count) {
            count = now;
            changed = Clock::now();
        }
    }
    return count;
}

}  // namespace testsupport
