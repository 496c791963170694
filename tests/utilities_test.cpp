// The utility operations the logger builds its records and worker thread names from: time stamps,
// thread ids and names, file names from paths, the external-input hint, source locations and
// assertion reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSinks.h"
#include "utilities/Assert.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/SourceLocation.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

namespace {

using testing::HasSubstr;

using testsupport::kWaitLimit;

// Runs `body` on a thread of its own, so that thread names, thread-local caches and hints start
// fresh and the test's main thread keeps its own. Waits at most kWaitLimit; a body that hangs
// fails the test instead of the suite.
::testing::AssertionResult runOnFreshThread(const std::function<void()>& body) {
    // The packaged_task stores anything `body` throws in the future, so done.get() rethrows it on
    // the calling thread instead of the exception ending the process on the worker thread.
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    // The wait is bounded by kWaitLimit, so a body that never returns turns into a failed
    // assertion after the limit rather than a blocked suite.
    if (done.wait_for(kWaitLimit) != std::future_status::ready) {
        // A std::thread that is still joinable when destroyed calls std::terminate, so a thread
        // that has not finished is detached before returning the failure.
        thread.detach();
        return ::testing::AssertionFailure() << "the thread did not finish within the limit";
    }
    // Joining before get() means the body has fully returned and its thread is gone before the
    // caller reads anything the body wrote through captured references.
    thread.join();
    done.get();
    return ::testing::AssertionSuccess();
}

// Reads the name the kernel holds for the calling thread, independent of whatever ThreadUtilities
// keeps on its own side.
std::string kernelThreadName() {
    // On Linux pthread_getname_np needs at least 16 bytes (15 characters plus the terminator).
    // Zero-filling keeps the result terminated even if the call fails.
    char name[16] = {};
    EXPECT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    return name;
}

// ---------------------------------------------------------------------------------------------
// TimeUtils

// Shapes of the two stamps: 'd' stands for a digit, 's' for a sign, anything else for itself.
constexpr const char* kUtcFormat = "dddd-dd-ddTdd:dd:dd.dddZ";
// The local shape is 29 characters: the UTC shape without the trailing Z, followed by an offset
// such as "+05:30".
constexpr const char* kLocalFormat = "dddd-dd-ddTdd:dd:dd.dddsdd:dd";

// The length check comes first, so text[i] stays in range for every index of shape. For example,
// shape "dsd" accepts "5+3" and "5-0" but rejects "5x3" and "5+".
bool hasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        const bool ok = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                        : shape[i] == 's' ? (c == '+' || c == '-')
                                          : c == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Milliseconds since the epoch of a stamp in either format; the offset, when there is one, is
// taken out so that both formats land on the same scale. nullopt for text that does not parse.
std::optional<std::int64_t> epochMillis(const std::string& stamp) {
    std::tm parts{};
    int millis = 0;
    int consumed = 0;
    // %n is not counted in sscanf's return value, so exactly 7 successful conversions mean every
    // field up to the milliseconds parsed. `consumed` then gives the index where the zone part
    // starts.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis, &consumed) != 7) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from zero, which is what timegm expects.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    std::int64_t offsetSeconds = 0;
    // For a UTC stamp the rest of the text is exactly "Z". Anything else must be a full signed
    // offset or the stamp is rejected.
    const std::string zone = stamp.substr(static_cast<std::size_t>(consumed));
    if (zone != "Z") {
        char sign = 0;
        int hours = 0;
        int minutes = 0;
        if (std::sscanf(zone.c_str(), "%c%2d:%2d", &sign, &hours, &minutes) != 3 || (sign != '+' && sign != '-')) {
            return std::nullopt;
        }
        // Example: "-03:30" gives sign '-', hours 3 and minutes 30, so offsetSeconds is -(3*3600 +
        // 30*60) = -12600.
        offsetSeconds = std::int64_t{sign == '-' ? -1 : 1} * (hours * 3600 + minutes * 60);
    }
    // timegm reads the fields as UTC whatever TZ says, so the TZ changes in these tests do not
    // affect parsing. Subtracting the offset turns local clock fields into UTC: with -12600, the
    // result is 12600 seconds later than the local fields read as UTC.
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&parts)) - offsetSeconds;
    return seconds * 1000 + millis;
}

std::int64_t nowMillis() {
    // Uses system_clock, which shares the Unix epoch with the stamps. duration_cast truncates to
    // whole milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(TimeUtilsTest, UtcStampIsIso8601WithMillisecondsAndZAndTellsTheCurrentTime) {
    // The stamp is bracketed between two clock reads. A stamp whose milliseconds are truncated
    // like nowMillis's must then fall within [before, after].
    const std::int64_t before = nowMillis();
    const std::string stamp = TimeUtils::getCurrentTime();
    const std::int64_t after = nowMillis();

    EXPECT_TRUE(hasShape(stamp, kUtcFormat)) << stamp;
    const auto millis = epochMillis(stamp);
    ASSERT_TRUE(millis.has_value()) << stamp;
    EXPECT_GE(*millis, before) << stamp;
    EXPECT_LE(*millis, after) << stamp;
}

TEST(TimeUtilsTest, LocalStampCarriesTheUtcOffsetOfTheCurrentZone) {
    const std::int64_t before = nowMillis();
    const std::string stamp = TimeUtils::getCurrentLocalTime();
    const std::int64_t after = nowMillis();

    EXPECT_TRUE(hasShape(stamp, kLocalFormat)) << stamp;
    const auto millis = epochMillis(stamp);
    ASSERT_TRUE(millis.has_value()) << stamp;
    EXPECT_GE(*millis, before) << stamp;
    EXPECT_LE(*millis, after) << stamp;
}

// Zones set through TZ, east and west of Greenwich and with half hours, so a wrong sign or a lost
// minute field shows. Each is read on a fresh thread: stamps are cached per thread and second.
TEST(TimeUtilsTest, LocalStampOffsetFollowsTheZoneIncludingSignAndMinutes) {
    // In POSIX TZ strings the sign means hours west of Greenwich. So "IST-5:30" is five and a half
    // hours east and must produce "+05:30", and "ABC+11" must produce "-11:00".
    struct ZoneCase {
        const char* tz;
        const char* suffix;
    };
    const std::vector<ZoneCase> zones = {
        {"IST-5:30", "+05:30"}, {"NST+3:30", "-03:30"}, {"UTC0", "+00:00"}, {"XYZ-14", "+14:00"}, {"ABC+11", "-11:00"},
    };

    // The value is copied into a std::string at once, because the pointer getenv returns may be
    // overwritten by the setenv calls in the loop.
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> originalZone = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    for (const auto& zone : zones) {
        setenv("TZ", zone.tz, 1);
        // tzset makes the C library reread TZ; without it the new zone might not take effect.
        tzset();
        std::string local;
        std::int64_t before = 0;
        std::int64_t after = 0;
        // Each zone runs on a new thread, so no stamp cached for the current second under the
        // previous zone can be returned.
        ASSERT_TRUE(runOnFreshThread([&] {
            before = nowMillis();
            local = TimeUtils::getCurrentLocalTime();
            after = nowMillis();
        }));
        EXPECT_TRUE(hasShape(local, kLocalFormat)) << zone.tz << ": " << local;
        // The last six characters are the offset field, e.g. "+05:30".
        EXPECT_EQ(local.substr(local.size() - 6), zone.suffix) << zone.tz << ": " << local;
        // The clock fields are local: with the offset taken out they give the current instant.
        const auto millis = epochMillis(local);
        ASSERT_TRUE(millis.has_value()) << local;
        EXPECT_GE(*millis, before) << zone.tz << ": " << local;
        EXPECT_LE(*millis, after) << zone.tz << ": " << local;
    }
    // TZ is put back as it was, or removed if it was unset, so later tests run in the original
    // zone.
    if (originalZone) {
        setenv("TZ", originalZone->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Stamps sort as text in the order they were taken, across a change of second too (the per-thread
// cache of the second's text must not lag behind the milliseconds), and the millisecond field moves.
TEST(TimeUtilsTest, SuccessiveStampsSortAsTextAcrossASecondBoundary) {
    for (const bool local : {false, true}) {
        // Both functions take no arguments and return std::string, so one function-pointer type
        // holds either.
        const auto stamp = local ? &TimeUtils::getCurrentLocalTime : &TimeUtils::getCurrentTime;
        std::string previous = stamp();
        // The first 19 characters run from the year through the seconds. Index 19 is the dot and
        // characters 20 to 22 are the milliseconds.
        const std::string firstSecond = previous.substr(0, 19);
        std::set<std::string> millisSeen;
        bool secondChanged = false;
        // A second boundary comes within one second, so three seconds leaves room for a slow
        // machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!secondChanged && std::chrono::steady_clock::now() < deadline) {
            const std::string current = stamp();
            // Every field is fixed-width and zero-padded, so within one zone plain string
            // comparison orders stamps the same way as time. A stale second text in front of newer
            // milliseconds would sort backwards and fail here.
            ASSERT_LE(previous, current) << (local ? "local" : "UTC");
            millisSeen.insert(current.substr(20, 3));
            secondChanged = current.substr(0, 19) != firstSecond;
            previous = current;
            // Sleeping half a millisecond lets the loop see many different millisecond values
            // without spinning on the clock.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(secondChanged) << (local ? "local" : "UTC") << " stamp stuck at " << previous;
        // More than one distinct millisecond field shows that field moves rather than staying
        // fixed within a second.
        EXPECT_GT(millisSeen.size(), 1u) << (local ? "local" : "UTC");
    }
}

// ---------------------------------------------------------------------------------------------
// ThreadUtilities: ids

TEST(ThreadIdTest, IdIsTheKernelThreadIdInLowerCaseHexAndStable) {
    auto check = [] {
        const std::string id = ThreadUtilities::getThreadIdHexString();
        EXPECT_FALSE(id.empty());
        // Only lower-case hex digits are allowed; an upper-case digit or a "0x" prefix would be
        // found here.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // Parsing the text in base 16 must give back the kernel thread id that gettid reports for
        // the same thread.
        EXPECT_EQ(std::stoul(id, nullptr, 16), static_cast<unsigned long>(syscall(SYS_gettid))) << id;
        EXPECT_EQ(ThreadUtilities::getThreadIdHexString(), id);
    };
    check();
    // Repeated on a new thread, so the check does not rest on the main thread alone.
    ASSERT_TRUE(runOnFreshThread(check));
}

TEST(ThreadIdTest, LiveThreadsHaveDistinctIds) {
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<std::string> ids;
    bool release = false;

    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            const std::string id = ThreadUtilities::getThreadIdHexString();
            std::unique_lock<std::mutex> lock(mutex);
            ids.push_back(id);
            condition.notify_all();
            // Stay alive until every id is taken: the kernel reuses the ids of ended threads.
            condition.wait_for(lock, kWaitLimit, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for with a predicate returns the predicate's final value, so this expectation fails
        // if fewer than kThreads ids arrived within the limit.
        EXPECT_TRUE(condition.wait_for(lock, kWaitLimit, [&] { return ids.size() == kThreads; }));
        // release is set under the same mutex the workers' predicate reads, so no worker can miss
        // the change between checking it and waiting.
        release = true;
        condition.notify_all();
    }
    for (auto& thread : threads) {
        thread.join();  // each waits at most kWaitLimit
    }

    std::set<std::string> distinct(ids.begin(), ids.end());
    // The main thread is alive too, so its id must also differ. With 8 workers the set must hold 9
    // entries.
    distinct.insert(ThreadUtilities::getThreadIdHexString());
    EXPECT_EQ(distinct.size(), ids.size() + 1);
}

// ---------------------------------------------------------------------------------------------
// ThreadUtilities: names

// The full name stays readable however long; the kernel keeps the first 15 bytes and the call
// never fails on a long name.
TEST(ThreadNameTest, SetThreadNameKeepsTheFullNameAndGivesTheKernelItsFirst15Bytes) {
    struct NameCase {
        std::string name;
        std::string kernel;
    };
    // "sixteen-bytes-16" is 16 bytes, one over the kernel limit, so it loses its last character.
    // "fifteen-bytes15" fits exactly.
    const std::vector<NameCase> cases = {
        {"worker", "worker"},
        {"fifteen-bytes15", "fifteen-bytes15"},
        {"sixteen-bytes-16", "sixteen-bytes-1"},
        {"AsyncQueue::RootLogger[doLog]", "AsyncQueue::Roo"},
        {"", ""},
    };
    // Each name replaces the previous one in order on a single thread. The final empty case checks
    // that a long name is cleared completely on both sides, not just partly overwritten.
    ASSERT_TRUE(runOnFreshThread([&] {
        for (const auto& testCase : cases) {
            ThreadUtilities::setThreadName(testCase.name);
            EXPECT_EQ(ThreadUtilities::getThreadName(), testCase.name);
            EXPECT_EQ(kernelThreadName(), testCase.kernel) << testCase.name;
        }
    }));
}

TEST(ThreadNameTest, UnnamedThreadReportsItsKernelName) {
    ASSERT_TRUE(runOnFreshThread([] {
        // The name is set directly through pthreads, bypassing ThreadUtilities. getThreadName must
        // then fall back to the kernel's name because no name of its own was ever set.
        ASSERT_EQ(pthread_setname_np(pthread_self(), "kernel-only"), 0);
        EXPECT_EQ(ThreadUtilities::getThreadName(), "kernel-only");
    }));
}

TEST(ThreadNameTest, ScopedNamesNestAndRestoreThePreviousNameWithoutTouchingTheKernel) {
    ASSERT_TRUE(runOnFreshThread([] {
        // setThreadName renames the kernel thread as well; kernelThreadName() later reads
        // "base-name" from it.
        ThreadUtilities::setThreadName("base-name");
        {
            ThreadUtilities::ScopedThreadName outer("outer-scope-with-a-long-name");
            EXPECT_EQ(ThreadUtilities::getThreadName(), "outer-scope-with-a-long-name");
            {
                ThreadUtilities::ScopedThreadName inner("inner");
                EXPECT_EQ(ThreadUtilities::getThreadName(), "inner");
                // Plain scoped names change only what getThreadName reports; the kernel keeps the
                // name from setThreadName while the scopes are open.
                EXPECT_EQ(kernelThreadName(), "base-name");
            }
            EXPECT_EQ(ThreadUtilities::getThreadName(), "outer-scope-with-a-long-name");
            // A second scope at the same depth reuses the slot of the first one.
            {
                ThreadUtilities::ScopedThreadName again("again");
                EXPECT_EQ(ThreadUtilities::getThreadName(), "again");
            }
            EXPECT_EQ(ThreadUtilities::getThreadName(), "outer-scope-with-a-long-name");
        }
        EXPECT_EQ(ThreadUtilities::getThreadName(), "base-name");
        EXPECT_EQ(kernelThreadName(), "base-name");
    }));
}

TEST(ThreadNameTest, ScopedNameOnANeverNamedThreadRestoresTheKernelName) {
    ASSERT_TRUE(runOnFreshThread([] {
        ASSERT_EQ(pthread_setname_np(pthread_self(), "from-kernel"), 0);
        {
            ThreadUtilities::ScopedThreadName scope("scoped");
            EXPECT_EQ(ThreadUtilities::getThreadName(), "scoped");
        }
        // With no name ever set through ThreadUtilities, closing the scope falls back to the
        // kernel name, which the scope did not change.
        EXPECT_EQ(ThreadUtilities::getThreadName(), "from-kernel");
        EXPECT_EQ(kernelThreadName(), "from-kernel");
    }));
}

TEST(ThreadNameTest, KernelScopedNameRenamesTheKernelThreadAndRestoresIt) {
    ASSERT_TRUE(runOnFreshThread([] {
        ThreadUtilities::setThreadName("base-name");
        {
            // The second argument true makes the scope rename the kernel thread too, cut to the
            // 15-byte limit like setThreadName.
            ThreadUtilities::ScopedThreadName outer("AsyncQueue::RootLogger[doLog]", true);
            EXPECT_EQ(ThreadUtilities::getThreadName(), "AsyncQueue::RootLogger[doLog]");
            EXPECT_EQ(kernelThreadName(), "AsyncQueue::Roo");
            {
                ThreadUtilities::ScopedThreadName inner("inner-kernel", true);
                EXPECT_EQ(kernelThreadName(), "inner-kernel");
            }
            // Closing the inner kernel scope gives the kernel the name the outer kernel scope set,
            // not "base-name".
            EXPECT_EQ(kernelThreadName(), "AsyncQueue::Roo");
            {
                // A name-only scope inside leaves the kernel name alone.
                ThreadUtilities::ScopedThreadName nameOnly("name-only");
                EXPECT_EQ(kernelThreadName(), "AsyncQueue::Roo");
            }
            EXPECT_EQ(kernelThreadName(), "AsyncQueue::Roo");
        }
        EXPECT_EQ(ThreadUtilities::getThreadName(), "base-name");
        EXPECT_EQ(kernelThreadName(), "base-name");
    }));
}

// A kernel scope opened inside a name-only scope must give the kernel back the name it had, not
// the name-only scope's name, which the kernel never bore.
TEST(ThreadNameTest, KernelScopedNameInsideNameOnlyScopeRestoresTheKernelNameItFound) {
    ASSERT_TRUE(runOnFreshThread([] {
        ThreadUtilities::setThreadName("base-name");
        {
            ThreadUtilities::ScopedThreadName nameOnly("name-only");
            {
                // This kernel scope must record the kernel's actual name, "base-name", even though
                // getThreadName reports "name-only" at this point.
                ThreadUtilities::ScopedThreadName kernel("kernel-scope", true);
                EXPECT_EQ(kernelThreadName(), "kernel-scope");
            }
            EXPECT_EQ(ThreadUtilities::getThreadName(), "name-only");
            EXPECT_EQ(kernelThreadName(), "base-name");
        }
        EXPECT_EQ(kernelThreadName(), "base-name");
    }));
}

TEST(ThreadNameTest, NamesBelongToTheirOwnThread) {
    // The main thread's name is set first, so the test can show the worker's calls leave it alone.
    ThreadUtilities::setThreadName("test-main");
    ASSERT_TRUE(runOnFreshThread([] {
        ThreadUtilities::setThreadName("other");
        // The kernel scope is destroyed when the body returns, before its thread ends. The main
        // thread's kernel name must be untouched either way.
        ThreadUtilities::ScopedThreadName scope("other-scope", true);
        EXPECT_EQ(ThreadUtilities::getThreadName(), "other-scope");
    }));
    EXPECT_EQ(ThreadUtilities::getThreadName(), "test-main");
    EXPECT_EQ(kernelThreadName(), "test-main");
}

// ---------------------------------------------------------------------------------------------
// StringUtils

TEST(StringUtilsTest, FilenameFromPathKeepsWhatFollowsTheLastSlashOrBackslash) {
    struct PathCase {
        std::string path;
        std::string expected;
    };
    const std::vector<PathCase> cases = {
        {"/usr/src/app/main.cpp", "main.cpp"},
        {"src/RootLogger/RootLogger.cpp", "RootLogger.cpp"},
        {"./relative.cc", "relative.cc"},
        {"../up/one.h", "one.h"},
        {"C:\\work\\app\\main.cpp", "main.cpp"},
        {"\\\\server\\share\\file.txt", "file.txt"},
        {"mixed/dirs\\and/seps\\last.cpp", "last.cpp"},
        {"mixed\\dirs/and\\seps/last.cpp", "last.cpp"},
        {"main.cpp", "main.cpp"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"dir with spaces/file name.cpp", "file name.cpp"},
        {"", ""},
        {"/", ""},
        {"\\", ""},
        {"trailing/", ""},
        {"trailing\\", ""},
        {"/rooted", "rooted"},
    };
    for (const auto& testCase : cases) {
        // The path is printed between quotes so a failing empty or separator-only case is readable
        // in the output.
        EXPECT_EQ(StringUtils::filenameFromPath(testCase.path), testCase.expected) << '"' << testCase.path << '"';
    }
}

// ---------------------------------------------------------------------------------------------
// External-input hint

TEST(ExternalInputHintTest, HintIsEmptyUntilSetAndBelongsToTheThreadThatSetIt) {
    namespace hint = tavrin::external_input::hint;
    // The hint is tested on a new thread, so a hint left on the main thread by other code cannot
    // affect the first expectation.
    ASSERT_TRUE(runOnFreshThread([] {
        EXPECT_EQ(hint::getExternalInputHintId(), "");
        hint::setExternalInputHintId("request-42");
        EXPECT_EQ(hint::getExternalInputHintId(), "request-42");

        // Another thread neither sees it nor disturbs it.
        std::string seenElsewhere = "not read";
        EXPECT_TRUE(runOnFreshThread([&] {
            seenElsewhere = hint::getExternalInputHintId();
            hint::setExternalInputHintId("other-request");
        }));
        EXPECT_EQ(seenElsewhere, "");
        EXPECT_EQ(hint::getExternalInputHintId(), "request-42");

        // Setting the empty string clears the hint back to its initial value.
        hint::setExternalInputHintId("");
        EXPECT_EQ(hint::getExternalInputHintId(), "");
    }));
}

// ---------------------------------------------------------------------------------------------
// Source location

TEST(SourceLocationTest, CurrentKeepsTheGivenPlaceWithoutCopyingTheTexts) {
    // static constexpr arrays have static storage, so their addresses are constant expressions and
    // can be passed to a constexpr current().
    static constexpr char kFile[] = "dir/file.cpp";
    static constexpr char kFunction[] = "run";
    constexpr auto place = tavrin::source::location::current(kFile, 42, kFunction);
    // This static_assert compiles only if current() and line() can be evaluated at compile time.
    static_assert(place.line() == 42, "usable in constant expressions");
    // EXPECT_EQ on const char* compares pointers, so passing means the location holds the very
    // same array rather than a copy of its text.
    EXPECT_EQ(place.file_name(), kFile);
    EXPECT_EQ(place.function_name(), kFunction);
    EXPECT_EQ(place.line(), 42);

    // Null texts and a negative line are stored as given, not replaced or rejected.
    const auto unknown = tavrin::source::location::current(nullptr, -1, nullptr);
    EXPECT_EQ(unknown.file_name(), nullptr);
    EXPECT_EQ(unknown.function_name(), nullptr);
    EXPECT_EQ(unknown.line(), -1);

    const tavrin::source::location empty;
    EXPECT_EQ(empty.file_name(), nullptr);
    EXPECT_EQ(empty.function_name(), nullptr);
    EXPECT_EQ(empty.line(), 0);
}

// ---------------------------------------------------------------------------------------------
// Assertion reports

struct AssertReport {
    std::string file;
    int line = 0;
    std::string function;
    std::string expression;
    std::string message;
};

// A handler that keeps every report it gets.
struct ReportCollector {
    // Both containers sit behind shared_ptr, so every handler copy and the collector itself share
    // one mutex and one vector. A copy kept elsewhere keeps them alive after the collector is
    // gone.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<AssertReport>> reports = std::make_shared<std::vector<AssertReport>>();

    tavrin::AssertHandler handler() const {
        return [mutex = mutex, reports = reports](const std::string& file, int line, const std::string& function,
                                                  const std::string& expression, const std::string& message) {
            // The handler may be called from several reporting threads at once, as in the
            // concurrency test, so every append happens under the mutex.
            std::lock_guard<std::mutex> lock(*mutex);
            reports->push_back({file, line, function, expression, message});
        };
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(*mutex);
        return reports->size();
    }
};

// Puts the default handler back whatever a test did.
class AssertTest : public ::testing::Test {
protected:
    // An empty AssertHandler stands for the default, as EmptyHandlerRestoresTheDefault checks, so
    // this is how the default gets put back.
    void TearDown() override { tavrin::setAssertHandler(tavrin::AssertHandler()); }
};

TEST_F(AssertTest, HandlerReceivesExactlyThePlaceExpressionAndMessageAndTheCallerCarriesOn) {
    ReportCollector collector;
    tavrin::setAssertHandler(collector.handler());

    // assertImpl must return after reporting. If it aborted, the count below would never be
    // checked.
    tavrin::assertImpl("src/TaskFunction.cpp", 77, "operator()", "mCallable", "call of an empty task");
    tavrin::assertImpl("", 0, "", "", "");

    ASSERT_EQ(collector.count(), 2u);
    const AssertReport& report = collector.reports->at(0);
    EXPECT_EQ(report.file, "src/TaskFunction.cpp");
    EXPECT_EQ(report.line, 77);
    EXPECT_EQ(report.function, "operator()");
    EXPECT_EQ(report.expression, "mCallable");
    EXPECT_EQ(report.message, "call of an empty task");
    const AssertReport& emptyReport = collector.reports->at(1);
    EXPECT_EQ(emptyReport.file, "");
    EXPECT_EQ(emptyReport.line, 0);
    EXPECT_EQ(emptyReport.message, "");
}

TEST_F(AssertTest, SettingAHandlerReturnsTheOneItReplaces) {
    ReportCollector first;
    ReportCollector second;

    const tavrin::AssertHandler original = tavrin::setAssertHandler(first.handler());
    // The default comes back as a callable function object, not as an empty one.
    EXPECT_TRUE(static_cast<bool>(original)) << "the default handler is a real handler";

    const tavrin::AssertHandler replaced = tavrin::setAssertHandler(second.handler());
    ASSERT_TRUE(static_cast<bool>(replaced));
    replaced("f", 1, "g", "e", "m");  // this is `first`
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 0u);

    // assertImpl sends to whichever handler is installed now, which is `second`.
    tavrin::assertImpl("f", 2, "g", "e", "m");
    EXPECT_EQ(second.count(), 1u);
    EXPECT_EQ(first.count(), 1u);

    // Putting the original back sends reports to standard error again.
    tavrin::setAssertHandler(original);
    // gtest's capture redirects standard error until GetCapturedStderr returns what was written.
    testing::internal::CaptureStderr();
    tavrin::assertImpl("back.cpp", 3, "restored", "x > 0", "original again");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("original again"));
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);
}

TEST_F(AssertTest, DefaultHandlerWritesTheWholeReportToStandardError) {
    testing::internal::CaptureStderr();
    tavrin::assertImpl("dir/file.cpp", 123, "doWork", "count == 3", "count is off");
    const std::string written = testing::internal::GetCapturedStderr();
    // The default report joins the file and line with a colon.
    EXPECT_THAT(written, HasSubstr("dir/file.cpp:123"));
    EXPECT_THAT(written, HasSubstr("doWork"));
    EXPECT_THAT(written, HasSubstr("count == 3"));
    EXPECT_THAT(written, HasSubstr("count is off"));
}

TEST_F(AssertTest, EmptyHandlerRestoresTheDefault) {
    ReportCollector collector;
    tavrin::setAssertHandler(collector.handler());

    // Installing an empty handler returns the collector it replaced, which still works when called
    // directly.
    const tavrin::AssertHandler replaced = tavrin::setAssertHandler(tavrin::AssertHandler());
    ASSERT_TRUE(static_cast<bool>(replaced));
    replaced("f", 1, "g", "e", "m");
    EXPECT_EQ(collector.count(), 1u) << "the empty handler replaced the collector";

    testing::internal::CaptureStderr();
    tavrin::assertImpl("default.cpp", 9, "fn", "ok", "default again");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("default again"));
    EXPECT_EQ(collector.count(), 1u);

    // The handler that replaces a restored default is itself a working default.
    const tavrin::AssertHandler defaultHandler = tavrin::setAssertHandler(collector.handler());
    ASSERT_TRUE(static_cast<bool>(defaultHandler));
    testing::internal::CaptureStderr();
    defaultHandler("default.cpp", 10, "fn", "ok", "called directly");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("called directly"));
}

// The handler runs outside the library's lock, so it may report again or swap handlers itself.
TEST_F(AssertTest, HandlerMayInstallAnotherHandlerWhileReporting) {
    ReportCollector next;
    std::atomic<int> calls{0};
    // The handler captures locals by reference. That is safe because TearDown installs the default
    // before they go out of scope.
    tavrin::setAssertHandler([&](const std::string&, int, const std::string&, const std::string&, const std::string&) {
        ++calls;
        tavrin::setAssertHandler(next.handler());
    });

    // The reports run on a separate, time-limited thread, so if a handler swap inside the handler
    // deadlocked, the test would fail after kWaitLimit instead of hanging.
    ASSERT_TRUE(runOnFreshThread([] {
        tavrin::assertImpl("a.cpp", 1, "f", "e", "first");
        tavrin::assertImpl("a.cpp", 2, "f", "e", "second");
    }));
    // The first report ran this handler, which installed `next`. The second report must therefore
    // reach `next`, so this handler runs once.
    EXPECT_EQ(calls.load(), 1);
    ASSERT_EQ(next.count(), 1u);
    EXPECT_EQ(next.reports->at(0).message, "second");
}

// Reports from several threads while the handler is swapped: each report reaches exactly one of
// the handlers, whole.
TEST_F(AssertTest, ConcurrentReportsAndHandlerSwapsLoseNoReport) {
    constexpr int kThreads = 4;
    constexpr int kReportsPerThread = 200;
    ReportCollector first;
    ReportCollector second;
    tavrin::setAssertHandler(first.handler());

    // Shared state is held by value in the reporters, so they can be left behind if they hang.
    auto finished = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> reporters;
    reporters.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each reporter uses its index as the line number and its loop counter as the message,
        // giving 4 × 200 = 800 reports in all.
        reporters.emplace_back([finished, t] {
            for (int i = 0; i < kReportsPerThread; ++i) {
                tavrin::assertImpl("thread.cpp", t, "report", "i < n", std::to_string(i));
            }
            ++*finished;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Swaps alternate between the two collectors, starting with `second`, until every reporter is
    // done or the deadline passes.
    for (int swap = 0; finished->load() < kThreads && std::chrono::steady_clock::now() < deadline; ++swap) {
        tavrin::setAssertHandler(swap % 2 == 0 ? second.handler() : first.handler());
        std::this_thread::yield();
    }
    const bool allFinished = finished->load() == kThreads;
    // Joining only when all reporters finished keeps the join from hanging. Detaching otherwise
    // keeps a joinable thread from reaching std::terminate when the vector is destroyed.
    for (auto& reporter : reporters) {
        if (allFinished) {
            reporter.join();
        } else {
            reporter.detach();
        }
    }
    // The assertion comes after the threads are joined or detached, because an early return here
    // with joinable threads would terminate the process.
    ASSERT_TRUE(allFinished) << "reporters did not finish within the limit";

    // Every one of the 800 reports must land in exactly one collector: none lost and none
    // delivered twice.
    EXPECT_EQ(first.count() + second.count(), static_cast<std::size_t>(kThreads * kReportsPerThread));
    for (const ReportCollector* collector : {&first, &second}) {
        // The collector's own mutex is taken because the reports were appended under that same
        // mutex.
        std::lock_guard<std::mutex> lock(*collector->mutex);
        for (const auto& report : *collector->reports) {
            // Matching file, function and expression on every entry shows each report arrived
            // whole, with no fields mixed between concurrent reports.
            EXPECT_EQ(report.file, "thread.cpp");
            EXPECT_EQ(report.function, "report");
            EXPECT_EQ(report.expression, "i < n");
        }
    }
}

}  // namespace
