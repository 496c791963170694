// The file sinks on real files in a temporary directory, fed through the shared root logger.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "RootLogger/RootLogger.h"
#include "RootLogger/sinks/DailyFileSink.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "RootLogger/sinks/RingBufferSink.h"
#include "RootLogger/sinks/RotatingFileSink.h"
#include "RootLoggerQueries.h"
#include "SinkFiles.h"

using namespace tavrin::sinks;
using testsupport::fileExists;
using testsupport::logLine;
using testsupport::readLines;
using testsupport::TempDir;
using Level = tavrin::RootLoggerLevel::Level;

namespace {

// The pointer is dereferenced without a check, so the shared instance must already exist; every
// test here registers its sinks on it through LoggingSession.
tavrin::RootLogger& sharedLogger() {
    return *tavrin::RootLogger::sharedInstance(nullptr);
}

std::vector<std::string> sinkInfos() {
    // When loggerInfo has no value, the result is an empty list, and the size assertions of the
    // callers then fail.
    return testsupport::loggerInfo(sharedLogger()).value_or(std::vector<std::string>{});
}

// --- Rotation ---

// A record of the stream: thread t's n-th record, padded with n % 50 'x' so that lines differ in
// length and a split or merged line shows.
std::string streamMessage(int thread, int n) {
    // For example, streamMessage(2, 53) gives "rec t=2 n=53 xxx", because 53 % 50 is 3.
    return "rec t=" + std::to_string(thread) + " n=" + std::to_string(n) + " " + std::string(n % 50, 'x');
}

// The case's name, the byte limit per file and the number of rotated files kept beside the current
// one.
struct RotationCase {
    const char* name;
    std::uint64_t maxBytes;
    std::size_t maxFiles;
};

void PrintTo(const RotationCase& rotation, std::ostream* out) {
    *out << rotation.name;
}

class RotationTest : public ::testing::TestWithParam<RotationCase> {};

// Four threads write 1500 records each through one rotating sink. The files are then read oldest
// first, and each thread's numbers must continue without a gap or a repeat.
TEST_P(RotationTest, SeveralThreadsLoseSplitOrRepeatNoLineAndFilesStayWithinLimits) {
    const RotationCase& param = GetParam();
    TempDir dir;
    const std::string path = dir.file("app.log");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1500;
    {
        // The session is scoped so that its destructor has delivered every queued record before
        // the files are read.
        LoggingSession session({std::make_shared<RotatingFileSink>(path, param.maxBytes, param.maxFiles)});
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int n = 0; n < kPerThread; ++n) {
                    logLine(streamMessage(t, n));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }

    // Oldest file first: path.k ... path.1, path.
    std::vector<std::string> files;
    // The index is unsigned and is checked before each decrement, so with maxFiles 0 the loop body
    // never runs and only the current file is read.
    for (std::size_t index = param.maxFiles; index >= 1; --index) {
        const std::string rotated = path + "." + std::to_string(index);
        if (fileExists(rotated)) {
            files.push_back(rotated);
        }
    }
    files.push_back(path);
    // No file may exist past the limit, which shows that the oldest one was deleted rather than
    // kept.
    EXPECT_FALSE(fileExists(path + "." + std::to_string(param.maxFiles + 1)));
    // With 1000 files allowed, the whole stream is taken to fit and nothing may be dropped. With
    // the smaller limits the stream must overflow, so every slot is filled: 4 files for ThreeKept
    // and 1 for NoneKept.
    const bool everythingKept = param.maxFiles >= 1000;
    if (!everythingKept) {
        EXPECT_EQ(files.size(), param.maxFiles + 1) << "the stream fills more than maxFiles files";
    }

    std::map<int, int> nextOf;  // per thread: the n expected next (-1 before the first)
    int exitLines = 0;
    for (const std::string& file : files) {
        // Every line here is far shorter than maxBytes, so rotation must keep each file within the
        // limit.
        EXPECT_LE(testsupport::readFile(file).size(), param.maxBytes) << file;
        for (const std::string& line : readLines(file)) {
            const std::size_t at = line.rfind(":rec t=");
            int thread = -1;
            int n = -1;
            int padStart = 0;
            // sscanf returns 2 only when both numbers parse, because %n is not counted. padStart
            // is the offset after the spaces that follow n, which is where the padding starts. Any
            // other line must be the single exit record.
            if (at == std::string::npos ||
                std::sscanf(line.c_str() + at, ":rec t=%d n=%d %n", &thread, &n, &padStart) != 2) {
                EXPECT_NE(line.find("Exiting. Shutting down logger"), std::string::npos) << "foreign line: " << line;
                ++exitLines;
                continue;
            }
            // The tail must be exactly n % 50 'x'; a line cut at rotation or two lines merged
            // would fail this. For example, n 53 needs exactly "xxx".
            EXPECT_EQ(line.substr(at + static_cast<std::size_t>(padStart)), std::string(n % 50, 'x'))
                << "split line: " << line;
            auto found = nextOf.find(thread);
            // When older files were deleted, a thread's first kept record can have any n; only
            // when every file is kept must it start at 0.
            if (found == nextOf.end()) {
                if (everythingKept) {
                    EXPECT_EQ(n, 0) << "thread " << thread << " lost its first records";
                }
                nextOf[thread] = n + 1;
            } else {
                // Because the files are walked oldest first, consecutive numbers must continue
                // across file boundaries as well.
                EXPECT_EQ(n, found->second) << "thread " << thread << ": a line lost or repeated";
                found->second = n + 1;
            }
        }
    }
    EXPECT_EQ(exitLines, 1);
    // The newest records are all kept: every thread's stream reaches its end.
    if (everythingKept) {
        EXPECT_EQ(nextOf.size(), static_cast<std::size_t>(kThreads));
    }
    // The newest file is always kept, so each thread seen must end at its last record, 1499, which
    // makes next equal kPerThread.
    for (const auto& [thread, next] : nextOf) {
        EXPECT_EQ(next, kPerThread) << "thread " << thread;
    }
}

// The limits are 8192 bytes per file with 3, 1000 or 0 rotated files kept.
INSTANTIATE_TEST_SUITE_P(Limits, RotationTest,
                         ::testing::Values(RotationCase{"ThreeKept", 8192, 3}, RotationCase{"AllKept", 8192, 1000},
                                           RotationCase{"NoneKept", 8192, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// "before" fits in the 1024-byte file. The long line does not, so the file rotates and the long
// line gets a file of its own, which is allowed to exceed maxBytes. "after" does not fit beside
// it, so the file rotates again: .2 holds before, .1 holds the long line, and the current file
// holds the rest.
TEST(RotatingFileSink, LineLongerThanMaxBytesGetsAFileOfItsOwn) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    {
        LoggingSession session({std::make_shared<RotatingFileSink>(path, 1024, 5)});
        logLine("before");
        logLine("long " + std::string(3000, 'L'));
        logLine("after");
    }
    const auto before = readLines(path + ".2");
    const auto longOne = readLines(path + ".1");
    const auto after = readLines(path);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_NE(before[0].find(":before"), std::string::npos);
    ASSERT_EQ(longOne.size(), 1u);
    EXPECT_NE(longOne[0].find(std::string(3000, 'L')), std::string::npos);
    ASSERT_EQ(after.size(), 2u);  // "after" and the exit record
    EXPECT_NE(after[0].find(":after"), std::string::npos);
}

TEST(RotatingFileSink, ContinuesAnExistingFileFromItsSize) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    // These 951 bytes, 950 'e' plus the line feed, count toward the 1000-byte limit even though
    // this run never wrote them.
    const std::string earlier = std::string(950, 'e') + "\n";
    testsupport::writeFile(path, earlier);
    {
        LoggingSession session({std::make_shared<RotatingFileSink>(path, 1000, 2)});
        logLine("first of this run");  // 951 + this line exceed 1000: the earlier file rotates
    }
    // Rotation moves the earlier content to .1 byte for byte.
    EXPECT_EQ(testsupport::readFile(path + ".1"), earlier);
    const auto lines = readLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("first of this run"), std::string::npos);
}

TEST(RotatingFileSink, BadLimitsAreRejectedAtConstruction) {
    // An empty path and a maxBytes of 0 are both rejected, and the second message must name the
    // bad limit; if the constructor does not throw, the test fails through ADD_FAILURE.
    EXPECT_THROW(RotatingFileSink("", 100, 1), std::invalid_argument);
    try {
        [[maybe_unused]] const RotatingFileSink accepted("x.log", 0, 1);
        ADD_FAILURE() << "maxBytes 0 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("maxBytes"), std::string::npos);
    }
}

// --- FileSink ---

TEST(FileSink, TextLinesAreTheFormattedLinesAppendedToTheFileInNewDirectories) {
    // The sink creates the missing directories a/b/c. The expected file is built from the lines
    // the recording sink received, so the file must hold exactly those lines, each ending in a
    // line feed.
    TempDir dir;
    const std::string path = dir.file("a/b/c/app.log");
    auto recorder = std::make_shared<testsupport::RecordingSink>();
    {
        LoggingSession session({std::make_shared<FileSink>(path), recorder});
        logLine("one");
        logLine("two\nlines", Level::Warn);
    }
    std::string expected;
    for (const std::string& line : recorder->lines()) {
        expected += line + "\n";
    }
    EXPECT_EQ(testsupport::readFile(path), expected);
    // The count is 3, not 4, which shows that a message containing a line feed is still one
    // record.
    EXPECT_EQ(recorder->size(), 3u);  // with the exit record
}

TEST(FileSink, ContinuesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    testsupport::writeFile(path, "from an earlier run\n");
    {
        LoggingSession session({std::make_shared<FileSink>(path)});
        logLine("this run");
    }
    const auto lines = readLines(path);
    // The three lines are the earlier run's line, this run's record and the exit record; the
    // earlier content is appended to, not truncated.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "from an earlier run");
    EXPECT_NE(lines[1].find(":this run"), std::string::npos);
}

TEST(FileSink, ReopenAfterTheFileWasMovedAwayWritesANewFileAndLosesNothing) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    const std::string moved = dir.file("app.log.moved");
    auto sink = std::make_shared<FileSink>(path);
    {
        LoggingSession session({sink});
        for (int i = 0; i < 500; ++i) {
            logLine("record " + std::to_string(i));
        }
        // Half-way, as logrotate would: move the file, then tell the sink.
        tavrin::RootLoggerWrapper::flush();
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        sink->reopen();
        for (int i = 500; i < 1000; ++i) {
            logLine("record " + std::to_string(i));
        }
    }
    // Reading the renamed file first and the new file after it gives the records in their order;
    // the checks below require both files to hold some of them.
    std::vector<std::string> all = readLines(moved);
    const std::size_t inMoved = all.size();
    for (const std::string& line : readLines(path)) {
        all.push_back(line);
    }
    EXPECT_GT(inMoved, 0u);
    EXPECT_LT(inMoved, all.size()) << "nothing reached the new file";
    int next = 0;
    for (const std::string& line : all) {
        // The exit record is skipped so that only the numbered records are counted, and they must
        // run from 0 to 999 with none lost or repeated.
        if (line.find("Exiting. Shutting down logger") != std::string::npos) {
            continue;
        }
        EXPECT_NE(line.find(":record " + std::to_string(next)), std::string::npos) << line;
        ++next;
    }
    EXPECT_EQ(next, 1000);
}

TEST(FileSink, ErrorRecordReachesTheFileAtOnceAndQuietRecordsWithinASecond) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    // The session lives to the end of the test, so no destructor flush can write the last record
    // before the checks.
    LoggingSession session({std::make_shared<FileSink>(path)});
    for (int i = 0; i < 10; ++i) {
        logLine("quiet " + std::to_string(i));
    }
    logLine("failure", Level::Error);
    // Read on the worker right after the Error record: no flush has happened.
    std::size_t linesAtError = 0;
    // The callback of getLoggerInfo is queued after the Error record. The count taken there is 10
    // quiet records plus the Error record, which shows that an Error record is written at once.
    sharedLogger().getLoggerInfo([&](const std::vector<std::string>&) { linesAtError = readLines(path).size(); });
    ASSERT_TRUE(testsupport::drain(sharedLogger()));
    EXPECT_EQ(linesAtError, 11u);

    // Nothing flushes now: the sink's timer alone must write the quiet record (within a second;
    // the wait allows for a loaded machine, so it tells "written" from "never written").
    logLine("last words");
    const auto start = std::chrono::steady_clock::now();
    // The loop polls every 20 ms for at most 5 s. The 12 lines are the 11 above plus "last words";
    // no exit record appears yet because the session is still alive.
    while (readLines(path).size() < 12 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(readLines(path).size(), 12u);
}

// --- JsonLines ---

struct JsonCase {
    // Used for SCOPED_TRACE when a case fails.
    const char* name;
    std::string message;
    std::string expected;  // the message after decoding the JSON string
};

// Lowercase hex, two digits per byte, the same form Python's bytes.hex() prints; for example, the
// byte 0xAB gives "ab".
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(JsonLines, EveryLineParsesWithTheKeysAndExactFieldValues) {
    // Each invalid byte below turns into one copy of this sequence: the truncated sequence gives
    // two, the overlong form gives two, and the surrogate gives three.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<JsonCase> cases = {
        {"plain", "connected to db", "connected to db"},
        {"quotes", "say \"hi\" 'there'", "say \"hi\" 'there'"},
        {"backslashes", "C:\\temp\\x \\u0041", "C:\\temp\\x \\u0041"},
        {"control",
         "a\x01"
         "b\tc\rd\x1f\x7f\x1b[0m",
         "a\x01"
         "b\tc\rd\x1f\x7f\x1b[0m"},
        {"nul", std::string("before\0after", 12), std::string("before\0after", 12)},
        {"line feeds", "first\nsecond\n\nthird\n", "first\nsecond\n\nthird\n"},
        {"valid utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9D\x84\x9E",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"invalid byte",
         "a\xFF"
         "b",
         "a" + replacement + "b"},
        {"truncated sequence", "end \xE2\x82", "end " + replacement + replacement},
        {"overlong", "\xC0\xAF", replacement + replacement},
        {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"empty", "", ""},
    };
    TempDir dir;
    const std::string path = dir.file("app.jsonl");
    auto recorder = std::make_shared<testsupport::RecordingSink>();
    {
        LoggingSession session({std::make_shared<FileSink>(path, Layout::JsonLines), recorder});
        for (const JsonCase& c : cases) {
            if (tavrin::RootLoggerWrapper::shouldLog(Level::Warn)) {
                tavrin::RootLoggerWrapper::logMessage(c.message, Level::Warn, 4321, "src/dir/\"odd\".cpp", "fn<\\>",
                                                      "ctx\nx");
            }
        }
    }
    // Python's strict parser reads the file as UTF-8 and prints, per line, every value as hex of
    // its UTF-8 bytes ("line" as the number), so that the comparison below is byte-exact.
    const std::string script =
        "import json,sys\n"
        "keys=['time','level','pid','tid','hint','file','line','function','context','message']\n"
        "for raw in open(sys.argv[1],encoding='utf-8',errors='strict',newline='\\n').read().split('\\n')[:-1]:\n"
        "    o=json.loads(raw)\n"
        "    assert list(o)==keys, list(o)\n"
        "    assert type(o['line']) is int\n"
        "    print(' '.join(str(o[k]) if k=='line' else o[k].encode('utf-8').hex() for k in keys))\n";
    const std::string scriptPath = dir.file("check.py");
    testsupport::writeFile(scriptPath, script);
    // 2>&1 sends Python's errors into output, so a failed parse or assertion is shown by the
    // pclose check.
    FILE* pipe = ::popen(("python3 " + scriptPath + " " + path + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        output.append(chunk, got);
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;

    std::vector<std::vector<std::string>> parsed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> values;
        for (std::string value; fields >> value;) {
            values.push_back(value);
        }
        parsed.push_back(values);
    }
    const auto records = recorder->entries();
    // There is one more line than cases because of the exit record, and the recording sink must
    // have received the same records in the same order.
    ASSERT_EQ(parsed.size(), cases.size() + 1);  // with the exit record
    ASSERT_EQ(records.size(), parsed.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const tavrin::LogComponents& r = records[i].record;
        // The expected values are hex of the record's own components, so the JSON decoding must
        // give back the exact bytes. Only the message differs, taking the decoded form listed in
        // the case.
        const std::vector<std::string> expected = {
            toHex(r.mTime),     toHex(r.mLevel), toHex(r.mProcessId), toHex(r.mThreadId), toHex(r.mExternalInputHintId),
            toHex(r.mFileName), "4321",          toHex("fn<\\>"),     toHex("ctx\nx"),    toHex(cases[i].expected)};
        // An empty value prints as nothing and is lost in the split: compare without empties.
        std::vector<std::string> nonEmpty;
        for (const auto& value : expected) {
            if (!value.empty()) {
                nonEmpty.push_back(value);
            }
        }
        EXPECT_EQ(parsed[i], nonEmpty);
        // Only the last part of the path passed to logMessage is kept as the file name.
        EXPECT_EQ(r.mFileName, "\"odd\".cpp");
    }
}

// --- Write errors ---

// A path below a regular file cannot be created by anyone, root included (ENOTDIR), unlike a
// directory without write permission, which root writes to anyway.
TEST(WriteErrors, UnwritablePathIsCountedReportedOnceAndRetriedWhileOtherSinksGoOn) {
    TempDir dir;
    const std::string blocker = dir.file("blocker");
    testsupport::writeFile(blocker, "a file where a directory should be\n");
    const std::string badPath = blocker + "/app.log";
    const std::string goodPath = dir.file("good.log");
    // A capacity of 100 is more than the 22 lines here, so the ring keeps every record.
    auto ring = std::make_shared<RingBufferSink>(100);
    ::testing::internal::CaptureStderr();
    // The bad sink is created after stderr is captured, so any report it prints is included in the
    // count below.
    auto bad = std::make_shared<FileSink>(badPath);
    {
        LoggingSession session({bad, std::make_shared<FileSink>(goodPath), ring});
        for (int i = 0; i < 20; ++i) {
            // Every fifth record is Error, 4 in all, and each forces a write at once, so the
            // failing path is tried several times; errorCount must then be above 1 while stderr
            // shows a single report.
            logLine("record " + std::to_string(i), i % 5 == 0 ? Level::Error : Level::Info);
        }
        tavrin::RootLoggerWrapper::flush();
        const auto infos = sinkInfos();
        ASSERT_EQ(infos.size(), 3u);
        // The info lines follow the order of the sinks passed to the session; the bad sink's error
        // count must not be 0, and the good sink's must be.
        EXPECT_NE(infos[0].find("FileSink \"" + badPath + "\""), std::string::npos) << infos[0];
        EXPECT_EQ(infos[0].find("errors=0"), std::string::npos) << infos[0];
        EXPECT_NE(infos[1].find("errors=0"), std::string::npos) << infos[1];
        EXPECT_GT(bad->errorCount(), 1u);

        // The obstacle goes away: the sink's next attempt opens the file, with what it held.
        ASSERT_EQ(::unlink(blocker.c_str()), 0);
        logLine("after the fix", Level::Error);
        ASSERT_TRUE(testsupport::drain(sharedLogger()));
    }
    const std::string reports = ::testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    for (std::size_t at = reports.find("RootLoggerSinks: FileSink"); at != std::string::npos;
         at = reports.find("RootLoggerSinks: FileSink", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << reports;
    EXPECT_NE(reports.find(badPath), std::string::npos) << reports;
    // 22 is the 20 records, "after the fix" and the exit record.
    EXPECT_EQ(readLines(goodPath).size(), 22u);
    EXPECT_EQ(ring->lines().size(), 22u);
    const auto recovered = readLines(badPath);
    ASSERT_EQ(recovered.size(), 22u) << "records held while the path failed were not retried";
    // Index 20 follows records 0 to 19, so the retried records keep their order ahead of the new
    // one.
    EXPECT_NE(recovered[20].find("after the fix"), std::string::npos);
}

// A full file system, when this process may mount a small tmpfs (root with CAP_SYS_ADMIN).
TEST(WriteErrors, FullFileSystemIsCountedAndTheProgramGoesOn) {
    TempDir dir;
    const std::string mountPoint = dir.file("small");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    // A 64k tmpfs cannot hold 2000 lines of more than 100 bytes each, so writes to it must fail
    // with ENOSPC.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        // MNT_DETACH unmounts even if a file is still open. Because unmount is declared after dir,
        // it runs first and removes the mount before the temporary directory is deleted.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string goodPath = dir.file("good.log");
    auto full = std::make_shared<FileSink>(mountPoint + "/app.log");
    ::testing::internal::CaptureStderr();
    {
        LoggingSession session({full, std::make_shared<FileSink>(goodPath)});
        for (int i = 0; i < 2000; ++i) {
            logLine("record " + std::to_string(i) + " " + std::string(100, 'f'));
        }
        tavrin::RootLoggerWrapper::flush();
        const auto infos = sinkInfos();
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[0].find("errors=0"), std::string::npos) << infos[0];
    }
    const std::string reports = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reports.find("No space left on device"), std::string::npos) << reports;
    EXPECT_GT(full->errorCount(), 0u);
    // 2000 records plus the exit record: the full file system does not hold up the other sink.
    EXPECT_EQ(readLines(goodPath).size(), 2001u);
}

// --- Daily files ---

TEST(DailyFileSink, WritesTodaysFileAndKeepsOnlyTheNewestDays) {
    TempDir dir;
    const std::string base = dir.file("logs/app.log");
    ASSERT_EQ(::mkdir(dir.file("logs").c_str(), 0755), 0);
    // There are four dated files for app, and three names the sink must leave alone: no date,
    // another base name, and another extension.
    for (const char* old : {"app_2020-01-01.log", "app_2020-01-02.log", "app_2020-01-03.log", "app_2020-01-04.log",
                            "app_notadate.log", "other_2020-01-01.log", "app_2020-01-05.txt"}) {
        testsupport::writeFile(dir.file(std::string("logs/") + old), "old\n");
    }
    // Keeping 3 files means today's plus the two newest dated ones, 01-03 and 01-04; the files for
    // 01-01 and 01-02 are deleted.
    auto sink = std::make_shared<DailyFileSink>(base, 3);
    // The day file takes the base name, an underscore and the local date before the extension;
    // this is checked against strftime with localtime_r.
    const std::string today = sink->dayFilePath(std::chrono::system_clock::now());
    {
        char date[16];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        EXPECT_EQ(today, dir.file(std::string("logs/app_") + date + ".log"));
    }
    {
        LoggingSession session({sink});
        logLine("today's record");
    }
    const auto lines = readLines(today);
    // The two lines are today's record and the exit record.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("today's record"), std::string::npos);
    const std::string todayName = today.substr(today.find_last_of('/') + 1);
    std::vector<std::string> expected = {"app_2020-01-03.log", "app_2020-01-04.log",   "app_2020-01-05.txt",
                                         "app_notadate.log",   "other_2020-01-01.log", todayName};
    // The expected list is sorted because the comparison relies on listDirectory returning its
    // names in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TempDir::listDirectory(dir.file("logs")), expected);
}

TEST(DailyFileSink, NamesWithoutExtensionAndBadBasePaths) {
    TempDir dir;
    DailyFileSink sink(dir.file("plain"));
    const std::string day = sink.dayFilePath(std::chrono::system_clock::now());
    // Without an extension the date is simply appended: "plain_" followed by the 10 characters of
    // YYYY-MM-DD.
    EXPECT_EQ(day.substr(0, dir.file("plain_").size()), dir.file("plain_"));
    EXPECT_EQ(day.size(), dir.file("plain_").size() + 10);
    // An empty path and a path ending in a slash have no file name to build on, so both are
    // rejected.
    EXPECT_THROW(DailyFileSink(""), std::invalid_argument);
    EXPECT_THROW(DailyFileSink(dir.path() + "/"), std::invalid_argument);
}

// The real clock crosses a local midnight two seconds after the sink opens: the process's time
// zone is set so that local time is 23:59:58 at the start.
TEST(DailyFileSink, FirstRecordAfterLocalMidnightOpensTheNextDaysFileAndDropsTheOldest) {
    const std::time_t now = std::time(nullptr);
    // This is the current UTC time as seconds since midnight, from 0 to 86399.
    const long secondsOfDay = static_cast<long>(now % 86400);
    // The offset puts local time at 86398 seconds, 23:59:58. For example, at 10:00:00 UTC
    // secondsOfDay is 36000, so offset is 50398; that is more than half a day, so it becomes
    // -36002, and local time is then 23:59:58 on the day before.
    long offset = (86400 - 2 - secondsOfDay) % 86400;  // local = UTC + offset
    if (offset > 43200) {
        offset -= 86400;
    }
    // POSIX TZ offsets count westwards: the sign is the opposite of `offset`.
    const long west = -offset;
    char zone[64];
    std::snprintf(zone, sizeof zone, "TST%c%02ld:%02ld:%02ld", west < 0 ? '-' : '+', std::labs(west) / 3600,
                  std::labs(west) % 3600 / 60, std::labs(west) % 60);
    ::setenv("TZ", zone, 1);
    ::tzset();

    TempDir dir;
    auto sink = std::make_shared<DailyFileSink>(dir.file("app.log"), 1);
    const auto start = std::chrono::system_clock::now();
    const std::string firstDay = sink->dayFilePath(start);
    const std::string nextDay = sink->dayFilePath(start + std::chrono::seconds(3));
    // If the zone did not take effect, the two instants fall on the same day and the test stops
    // here.
    ASSERT_NE(firstDay, nextDay) << "time zone " << zone << " does not put midnight within 3 s";
    {
        LoggingSession session({sink});
        logLine("before midnight");
        tavrin::RootLoggerWrapper::flush();
        ASSERT_EQ(readLines(firstDay).size(), 1u);
        // Sleeping until 2.5 s after start puts the next record about half a second past local
        // midnight.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
        logLine("after midnight");
    }
    // When the first record of the new day opens its file, maxFiles 1 leaves room for that file
    // only.
    EXPECT_FALSE(fileExists(firstDay)) << "maxFiles 1 keeps only the new day";
    const auto lines = readLines(nextDay);
    // The two lines are the record written after midnight and the exit record.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after midnight"), std::string::npos);
}

// --- Ring buffer and descriptions ---

TEST(RingBufferSink, KeepsTheLastLinesUntilCleared) {
    auto ring = std::make_shared<RingBufferSink>(3);
    auto none = std::make_shared<RingBufferSink>(0);
    LoggingSession session({ring, none});
    for (int i = 0; i < 5; ++i) {
        logLine("line " + std::to_string(i));
    }
    ASSERT_TRUE(testsupport::drain(sharedLogger()));
    const auto lines = ring->lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(":line " + std::to_string(i + 2)), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(none->lines().empty());
    // The clear goes through the logger, so drain must finish before the ring is read as empty.
    tavrin::RootLoggerWrapper::clear();
    ASSERT_TRUE(testsupport::drain(sharedLogger()));
    EXPECT_TRUE(ring->lines().empty());
}

TEST(SinkInfo, EachSinkNamesItsKindTargetAndErrorCount) {
    TempDir dir;
    LoggingSession session({std::make_shared<FileSink>(dir.file("f.log"), Layout::JsonLines),
                            std::make_shared<RotatingFileSink>(dir.file("r.log"), 1000, 2),
                            std::make_shared<DailyFileSink>(dir.file("d.log"), 7),
                            std::make_shared<RingBufferSink>(4)});
    const auto infos = sinkInfos();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0], "FileSink \"" + dir.file("f.log") + "\" layout=JsonLines errors=0");
    EXPECT_EQ(infos[1], "RotatingFileSink \"" + dir.file("r.log") + "\" layout=Text maxBytes=1000 maxFiles=2 errors=0");
    // The daily sink names its current day file, which carries a date, so only the "d_" prefix and
    // the tail are checked.
    EXPECT_EQ(infos[2].rfind("DailyFileSink \"" + dir.file("d_"), 0), 0u) << infos[2];
    EXPECT_NE(infos[2].find("maxFiles=7 errors=0"), std::string::npos) << infos[2];
    EXPECT_EQ(infos[3], "RingBufferSink capacity=4 lines=0 errors=0");
}

}  // namespace
