// SyslogSink against a real rsyslogd that each case starts on loopback (RsyslogDaemon): records
// logged through the facade arrive with their fields over all three transports, TCP survives a
// collector restart, a missing collector costs the other sinks nothing, and bad options fail at
// construction. Each case runs in a process of its own under ctest.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/SyslogSink.h"
#include "RsyslogDaemon.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using tavrin::sinks::SyslogSink;
using testsupport::RsyslogDaemon;
using Clock = std::chrono::steady_clock;

constexpr int kFacility = 16;  // local0
const std::string kAppName = "rl-syslog-test";
const std::string kSecret = "hunter2secret";
const std::string kLongContext = "a context with spaces, \xc3\xa9 and a tail beyond thirty-two bytes";

struct Statement {
    RootLoggerLevel::Level level;
    std::string message;
    std::string function;
    std::string context;
    int line;
};

// Record i of a run: every level that the switches let through, three kinds of context, a secret
// in every hundredth message and a function name that needs escaping in every thousandth.
Statement statement(int i, const std::string& prefix = "record") {
    static const RootLoggerLevel::Level levels[] = {RootLoggerLevel::Trace, RootLoggerLevel::Debug,
                                                    RootLoggerLevel::Info,  RootLoggerLevel::Warn,
                                                    RootLoggerLevel::Error, RootLoggerLevel::Private,
                                                    RootLoggerLevel::Test};
    static const std::string contexts[] = {"", "net", kLongContext};
    Statement s;
    s.level = levels[i % 7];
    s.message = prefix + " " + std::to_string(i) + (i % 100 == 7 ? " token=" + kSecret : "");
    s.function = i % 1000 == 5 ? "weird\"fn\\name]" : "produce";
    s.context = contexts[i % 3];
    s.line = i;
    return s;
}

void logStatement(const Statement& s) {
    RootLoggerWrapper::logMessage(s.message, s.level, s.line, "/src/app/syslog_sink_test.cpp", s.function, s.context);
}

void logRange(int begin, int end, const std::string& prefix = "record") {
    for (int i = begin; i < end; ++i) {
        logStatement(statement(i, prefix));
    }
}

int expectedSeverity(RootLoggerLevel::Level level) {
    switch (level) {
        case RootLoggerLevel::Error: return 3;
        case RootLoggerLevel::Warn: return 4;
        case RootLoggerLevel::Info:
        case RootLoggerLevel::Private: return 6;
        case RootLoggerLevel::Unknown: return 5;
        default: return 7;
    }
}

std::string expectedMessageId(const std::string& context) {
    if (context.empty()) {
        return "-";
    }
    std::string id = context.substr(0, 32);
    for (char& c : id) {
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) {
            c = '_';
        }
    }
    return id;
}

std::string masked(const std::string& message) {
    const auto at = message.find(kSecret);
    return at == std::string::npos ? message : message.substr(0, at) + "********" + message.substr(at + kSecret.size());
}

std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The fields of record i as the collector must show them for `transport`.
void expectArrived(const RsyslogDaemon::Message& got, int i, SyslogSink::Transport transport,
                   const std::string& prefix = "record") {
    const Statement s = statement(i, prefix);
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(got.severity, expectedSeverity(s.level));
    EXPECT_EQ(got.facility, kFacility);
    EXPECT_EQ(got.appName, kAppName);
    EXPECT_EQ(got.processId, std::to_string(::getpid()));
    const std::string origin = "[origin@32473 ";
    const std::string place = "file=\"syslog_sink_test.cpp\" line=\"" + std::to_string(s.line) + "\" function=\"" +
                              escaped(s.function) + "\" tid=\"";
    if (transport == SyslogSink::Transport::Unix) {
        // The local layout has neither MSGID nor structured data: the element leads the message.
        const std::string lead = " " + origin + "context=\"" + escaped(s.context) + "\" " + place;
        EXPECT_EQ(got.text.substr(0, lead.size()), lead) << got.text;
        const std::string tail = "\"] " + masked(s.message);
        ASSERT_GE(got.text.size(), tail.size());
        EXPECT_EQ(got.text.substr(got.text.size() - tail.size()), tail);
    } else {
        EXPECT_EQ(got.messageId, expectedMessageId(s.context));
        EXPECT_EQ(got.structuredData.substr(0, origin.size() + place.size()), origin + place) << got.structuredData;
        EXPECT_EQ(got.text, masked(s.message));
    }
}

std::shared_ptr<SyslogSink> makeSink(SyslogSink::Transport transport, const RsyslogDaemon& daemon) {
    SyslogSink::Options options;
    options.transport = transport;
    options.address = transport == SyslogSink::Transport::Unix ? daemon.socketPath() : "127.0.0.1";
    options.port = daemon.port();
    options.appName = kAppName;
    options.facility = kFacility;
    return std::make_shared<SyslogSink>(options);
}

void prepareLogger() {
    RootLoggerWrapper::setTraceLevel(true);
    RootLoggerWrapper::setCanLogPii(true);
    RootLoggerWrapper::blockListString(kSecret);
}

// Counts records and nothing else, so that 100,000 of them cost little memory.
class CountingSink : public tavrin::ILogger {
public:
    void log(const std::string& /*line*/, const tavrin::LogComponents& /*components*/) override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        mCondition.notify_all();
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& /*info*/) override {}
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, limit, [&] { return mCount >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::size_t mCount = 0;
};

std::size_t entriesIn(const char* directory) {
    std::size_t count = 0;
    if (DIR* listing = ::opendir(directory)) {
        while (::readdir(listing) != nullptr) {
            ++count;
        }
        ::closedir(listing);
    }
    return count;
}

std::string transportName(const ::testing::TestParamInfo<SyslogSink::Transport>& param) {
    switch (param.param) {
        case SyslogSink::Transport::Unix: return "Unix";
        case SyslogSink::Transport::Udp: return "Udp";
        case SyslogSink::Transport::Tcp: break;
    }
    return "Tcp";
}

// --- All three transports ----------------------------------------------------------------------

class SyslogTransportTest : public ::testing::TestWithParam<SyslogSink::Transport> {};

TEST_P(SyslogTransportTest, TenThousandRecordsArriveWithTheirFieldsAndTheSecretMasked) {
    const SyslogSink::Transport transport = GetParam();
    constexpr int kRecords = 10000;
    RsyslogDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error();
    prepareLogger();
    auto sink = makeSink(transport, daemon);
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();  // statements are taken once the registration has run

    logRange(0, kRecords);
    RootLoggerWrapper::flush();

    std::vector<RsyslogDaemon::Message> got;
    if (transport == SyslogSink::Transport::Udp) {
        // UDP confirms nothing: the kernel drops datagrams when the daemon's receive buffer is
        // full. That buffer is 32 MiB here, room for the whole burst, so losses take a daemon
        // kept off the CPU for long on a loaded machine; 1% covers that without hiding a sink
        // that loses records of its own (those show as a lower delivered() or wrong fields).
        daemon.waitForLines(kRecords, std::chrono::seconds(30));
        daemon.waitForQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
        got = daemon.messages();
        EXPECT_GE(got.size(), kRecords * 99 / 100);
        EXPECT_LE(got.size(), static_cast<std::size_t>(kRecords));
        std::set<int> seen;
        for (const auto& message : got) {
            const std::string number = message.text.substr(7, message.text.find(' ', 7) - 7);
            const int i = std::stoi(number);
            EXPECT_TRUE(seen.insert(i).second) << "record " << i << " twice";
            expectArrived(message, i, transport);
        }
    } else {
        ASSERT_TRUE(daemon.waitForLines(kRecords, std::chrono::seconds(30))) << daemon.lineCount();
        got = daemon.messages();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kRecords));
        for (int i = 0; i < kRecords; ++i) {  // in order
            expectArrived(got[static_cast<std::size_t>(i)], i, transport);
            if (::testing::Test::HasFailure()) {
                break;  // one record's report is enough
            }
        }
    }
    for (const auto& line : daemon.lines()) {
        ASSERT_EQ(line.find(kSecret), std::string::npos) << line;
    }
    EXPECT_EQ(sink->delivered(), static_cast<std::uint64_t>(kRecords));
    EXPECT_EQ(sink->dropped(), 0u);
    std::string info;
    sink->getInfo(info);
    EXPECT_NE(info.find("delivered=10000 dropped=0"), std::string::npos) << info;
    RootLoggerWrapper::unregisterLogger(sink);
    RootLoggerWrapper::flush();
}

INSTANTIATE_TEST_SUITE_P(Transports, SyslogTransportTest,
                         ::testing::Values(SyslogSink::Transport::Unix, SyslogSink::Transport::Udp,
                                           SyslogSink::Transport::Tcp),
                         transportName);

// --- Long messages: UDP cuts the end at the datagram limit, TCP carries them whole ---------------

TEST(SyslogSinkTest, LongMessageIsCutAtAUtf8BoundaryOverUdpAndWholeOverTcp) {
    RsyslogDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error();
    auto udp = makeSink(SyslogSink::Transport::Udp, daemon);
    auto tcp = makeSink(SyslogSink::Transport::Tcp, daemon);
    RootLoggerWrapper::registerLogger(udp);
    RootLoggerWrapper::registerLogger(tcp);
    RootLoggerWrapper::flush();

    // 100,000 bytes of two-byte characters after an odd prefix, so that a cut at a fixed byte
    // count would split a character.
    std::string message = "x";
    while (message.size() < 100000) {
        message += "\xc3\xa9";
    }
    RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, 1, "f.cpp", "f", "long");
    RootLoggerWrapper::flush();
    ASSERT_TRUE(daemon.waitForLines(2, std::chrono::seconds(20))) << daemon.lineCount();

    std::vector<std::string> texts;
    for (const auto& got : daemon.messages()) {
        texts.push_back(got.text);
    }
    ASSERT_EQ(texts.size(), 2u);
    const std::string& whole = texts[0].size() > texts[1].size() ? texts[0] : texts[1];
    const std::string& cut = texts[0].size() > texts[1].size() ? texts[1] : texts[0];
    EXPECT_EQ(whole, message);
    EXPECT_LT(cut.size(), 65507u);
    EXPECT_GT(cut.size(), 65000u);  // only the header's length less than the limit
    EXPECT_EQ(cut, message.substr(0, cut.size()));
    EXPECT_EQ(cut.size() % 2, 1u) << "a character was split";
}

// --- The collector restarts in mid-stream (TCP connection, Unix socket) ------------------------

class SyslogRestartTest : public ::testing::TestWithParam<SyslogSink::Transport> {};

TEST_P(SyslogRestartTest, SinkReconnectsAfterTheCollectorRestartsAndAccountsForEveryRecord) {
    constexpr int kEach = 1000;
    RsyslogDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error();
    prepareLogger();
    auto sink = makeSink(GetParam(), daemon);
    auto recorder = std::make_shared<testsupport::RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::registerLogger(recorder);
    RootLoggerWrapper::flush();

    logRange(0, kEach, "before");
    RootLoggerWrapper::flush();
    ASSERT_TRUE(daemon.waitForLines(kEach, std::chrono::seconds(20)));

    daemon.stop();
    logRange(0, kEach, "during");
    ASSERT_TRUE(recorder->waitForCount(std::size_t{2} * kEach, std::chrono::seconds(30)));
    RootLoggerWrapper::flush();
    const auto lostSight = Clock::now() + std::chrono::seconds(10);
    while (sink->connected() && Clock::now() < lostSight) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(sink->connected());

    ASSERT_TRUE(daemon.start()) << daemon.error();
    const auto restarted = Clock::now();
    while (!sink->connected() && Clock::now() - restarted < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sink->connected());
    // The back-off is capped at 2 s, so the sink is back within about that.
    EXPECT_LT(Clock::now() - restarted, std::chrono::seconds(4));

    logRange(0, kEach, "after");
    RootLoggerWrapper::flush();
    daemon.waitForLines(std::size_t{3} * kEach, std::chrono::seconds(20));
    daemon.waitForQuiet(std::chrono::milliseconds(300), std::chrono::seconds(5));

    std::set<std::string> arrived;  // message texts
    for (const auto& got : daemon.messages()) {
        const auto origin = got.text.find("\"] ");  // the local layout's element leads the message
        arrived.insert(GetParam() == SyslogSink::Transport::Unix && origin != std::string::npos
                           ? got.text.substr(origin + 3)
                           : got.text);
    }
    std::size_t missing = 0;
    std::size_t missingAfter = 0;
    for (const std::string prefix : {"before", "during", "after"}) {
        for (int i = 0; i < kEach; ++i) {
            if (arrived.count(masked(statement(i, prefix).message)) == 0) {
                ++missing;
                missingAfter += prefix == "after" ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(missingAfter, 0u) << "records logged after the reconnection are missing";
    std::printf("restart: %zu of %d records missing, delivered %llu, dropped %llu\n", missing, 3 * kEach,
                static_cast<unsigned long long>(sink->delivered()), static_cast<unsigned long long>(sink->dropped()));
    // A record that did not arrive was either given up on and counted, or was already with the
    // kernel when the daemon went (those count as delivered): at most a few of them.
    EXPECT_LE(missing, sink->dropped() + 100) << "missing " << missing << ", dropped " << sink->dropped();
    EXPECT_EQ(sink->delivered() + sink->dropped(), static_cast<std::uint64_t>(3 * kEach));
    RootLoggerWrapper::unregisterLogger(sink);
    RootLoggerWrapper::unregisterLogger(recorder);
    RootLoggerWrapper::flush();
}

INSTANTIATE_TEST_SUITE_P(Transports, SyslogRestartTest,
                         ::testing::Values(SyslogSink::Transport::Unix, SyslogSink::Transport::Tcp), transportName);

// --- No collector at all --------------------------------------------------------------------------

TEST(SyslogSinkTest, WithNoCollectorTheOtherSinksStillGetEveryRecordAndLossesAreCounted) {
    constexpr std::size_t kRecords = 100000;
    RsyslogDaemon daemon;  // never started: its port and socket path have no listener
    auto counter = std::make_shared<CountingSink>();
    std::vector<std::shared_ptr<SyslogSink>> sinks = {makeSink(SyslogSink::Transport::Tcp, daemon),
                                                      makeSink(SyslogSink::Transport::Unix, daemon)};
    for (const auto& sink : sinks) {
        RootLoggerWrapper::registerLogger(sink);
    }
    RootLoggerWrapper::registerLogger(counter);
    RootLoggerWrapper::flush();

    const auto started = Clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) {
        RootLoggerWrapper::logMessage("no collector " + std::to_string(i), RootLoggerLevel::Info, 1, "f.cpp", "f", "");
    }
    const auto statements = Clock::now() - started;
    ASSERT_TRUE(counter->waitFor(kRecords, std::chrono::seconds(90)));
    const auto delivered = Clock::now() - started;
    std::printf("100,000 statements: %.0f ms on the caller, %.0f ms until the counting sink had all\n",
                std::chrono::duration<double, std::milli>(statements).count(),
                std::chrono::duration<double, std::milli>(delivered).count());

    for (const auto& sink : sinks) {
        EXPECT_FALSE(sink->connected());
        EXPECT_EQ(sink->delivered(), 0u);
        // The buffer keeps the newest; everything pushed out of it is counted already.
        EXPECT_GE(sink->dropped(), kRecords - SyslogSink::kBufferRecords);
        RootLoggerWrapper::unregisterLogger(sink);  // shutdown: what is left is given up and counted
    }
    RootLoggerWrapper::flush();
    for (const auto& sink : sinks) {
        EXPECT_EQ(sink->dropped(), kRecords);
    }
    RootLoggerWrapper::unregisterLogger(counter);
    RootLoggerWrapper::flush();
}

// --- A collector that accepts the connection and then reads nothing ---------------------------

TEST(SyslogSinkTest, StalledCollectorBoundsFlushAndShutdownAndCountsWhatItGaveUp) {
    // A listening socket that never accepts or reads: the kernel completes the connection, then
    // the socket buffers fill and stay full.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SyslogSink::Options options;
    options.transport = SyslogSink::Transport::Tcp;
    options.address = "127.0.0.1";
    options.port = ntohs(address.sin_port);
    auto sink = std::make_shared<SyslogSink>(options);
    auto counter = std::make_shared<CountingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::registerLogger(counter);
    RootLoggerWrapper::flush();

    // Far more than the socket buffers and the sink's own buffer hold together.
    constexpr std::size_t kRecords = 40000;
    const std::string payload(1000, 'p');
    for (std::size_t i = 0; i < kRecords; ++i) {
        RootLoggerWrapper::logMessage(payload, RootLoggerLevel::Info, 1, "f.cpp", "f", "");
    }
    // The worker waits for the stalled collector at most once, then drops without waiting.
    ASSERT_TRUE(counter->waitFor(kRecords, std::chrono::seconds(60)));
    EXPECT_TRUE(sink->connected());
    EXPECT_GT(sink->dropped(), 0u);

    auto started = Clock::now();
    sink->flush();
    EXPECT_LT(Clock::now() - started, SyslogSink::kFlushLimit + std::chrono::seconds(3));
    started = Clock::now();
    RootLoggerWrapper::unregisterLogger(sink);  // shutdown on the worker
    RootLoggerWrapper::flush();
    EXPECT_LT(Clock::now() - started, SyslogSink::kShutdownLimit + std::chrono::seconds(5));
    EXPECT_EQ(sink->delivered() + sink->dropped(), kRecords);
    RootLoggerWrapper::unregisterLogger(counter);
    RootLoggerWrapper::flush();
    ::close(listener);
}

// --- Bad options ----------------------------------------------------------------------------------

TEST(SyslogSinkTest, BadOptionsFailAtConstructionNamingTheOptionAndLeaveNothingOpen) {
    struct Case {
        const char* what;
        SyslogSink::Options options;
        const char* option;  // the name the message must contain
    };
    auto options = [](SyslogSink::Transport transport, std::string address, int facility = 1, std::uint16_t port = 514,
                      std::string appName = "") {
        SyslogSink::Options result;
        result.transport = transport;
        result.address = std::move(address);
        result.facility = facility;
        result.port = port;
        result.appName = std::move(appName);
        return result;
    };
    const Case cases[] = {
        {"facility 99", options(SyslogSink::Transport::Tcp, "127.0.0.1", 99), "facility"},
        {"facility -1", options(SyslogSink::Transport::Unix, "/dev/log", -1), "facility"},
        {"empty address (Unix)", options(SyslogSink::Transport::Unix, ""), "address"},
        {"empty address (Tcp)", options(SyslogSink::Transport::Tcp, ""), "address"},
        {"unresolvable host (Udp)", options(SyslogSink::Transport::Udp, "no-such-host.invalid"), "address"},
        {"unresolvable host (Tcp)", options(SyslogSink::Transport::Tcp, "no-such-host.invalid"), "address"},
        {"socket path too long", options(SyslogSink::Transport::Unix, "/tmp/" + std::string(200, 'p')), "address"},
        {"port 0", options(SyslogSink::Transport::Tcp, "127.0.0.1", 1, 0), "port"},
        {"app name with a space", options(SyslogSink::Transport::Udp, "127.0.0.1", 1, 514, "my app"), "appName"},
        {"app name of 49 characters", options(SyslogSink::Transport::Udp, "127.0.0.1", 1, 514, std::string(49, 'a')),
         "appName"},
    };
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            SyslogSink sink(c.options);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("'") + c.option + "'"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
}

}  // namespace
