// The shared root logger used from many threads at once through the facade: statements racing with
// sinks that come and go, with blocklisting, flushes, clears, queries and switch changes, and with
// prepareExit. Built to run under ThreadSanitizer; each check is about what every thread can rely
// on, not about one interleaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::RecordingSink;

// Sanitizer builds on a busy machine run the worker many times slower than normal.
constexpr auto kLongWait = std::chrono::milliseconds(120000);
const std::string kFile = "conc.src";
const std::string kMask = "********";

// Returns the process-wide instance. The tests rely on it being the same logger that
// RootLoggerWrapper's static calls reach, so they can drain it and query it directly.
RootLogger& shared() {
    return *RootLogger::sharedInstance(nullptr);
}

// Statements are "<thread>:<sequence>" (optionally followed by more text), from file kFile.
void logSequence(int thread, int sequence, const std::string& extra = std::string()) {
    // Statements are gated by shouldLog the same way as in real call sites. The sequence number is
    // also passed as the third argument to logMessage.
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage(std::to_string(thread) + ":" + std::to_string(sequence) + extra,
                                      RootLoggerLevel::Info, sequence, kFile, "worker", "");
    }
}

// Per statement thread, the sequence numbers a sink received, in arrival order.
std::map<int, std::vector<int>> sequencesByThread(const RecordingSink& sink) {
    // The result is keyed by the number before the colon. For example, "3:17 secret17!" gives
    // thread 3 and sequence 17, because stoi stops at the first non-digit. A masked "3:17
    // ********" therefore parses the same way.
    std::map<int, std::vector<int>> result;
    for (const auto& entry : sink.entries()) {
        // Only records from kFile are parsed. Records with any other file name, such as the ones
        // the logger produces itself, would not fit the "<thread>:<sequence>" form.
        if (entry.record.mFileName != kFile) {
            continue;
        }
        const std::string& message = entry.record.mMessage;
        const auto colon = message.find(':');
        result[std::stoi(message.substr(0, colon))].push_back(std::stoi(message.substr(colon + 1)));
    }
    return result;
}

// One consecutive run of sequence numbers, no gap, no repeat, in order.
::testing::AssertionResult isConsecutiveRun(const std::vector<int>& sequences) {
    // An empty or one-element vector passes. For [4, 5, 7] the check fails at position 2, because
    // 7 does not follow 5.
    for (std::size_t i = 1; i < sequences.size(); ++i) {
        if (sequences[i] != sequences[i - 1] + 1) {
            return ::testing::AssertionFailure()
                   << "sequence " << sequences[i] << " follows " << sequences[i - 1] << " at position " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

std::size_t countFromFile(const std::vector<RecordingSink::Entry>& entries) {
    // Only kFile records are counted, so the logger's own records never count toward the totals
    // the tests wait for.
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const RecordingSink::Entry& entry) { return entry.record.mFileName == kFile; }));
}

// Four threads each log 1500 statements while two churners keep adding sinks. Most churned sinks
// leave again after about 200 µs; every fifth one stays.
TEST(ConcurrencyTest, EverySinkGetsEachRecordBetweenItsRegistrationAndUnregistrationOnceInOrder) {
    constexpr int kLoggers = 4;
    constexpr int kRecords = 1500;
    constexpr int kChurners = 2;

    auto whole = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(whole);
    // The test waits until the logger has finished its pending work, so that whole is registered
    // before the first statement is posted.
    ASSERT_TRUE(testsupport::drain(shared()));

    std::atomic<int> loggersDone{0};
    std::mutex churnMutex;
    std::vector<std::shared_ptr<RecordingSink>> leftSinks;    // registered, then unregistered
    std::vector<std::shared_ptr<RecordingSink>> stayedSinks;  // registered mid-run, never unregistered
    std::vector<std::thread> threads;
    threads.reserve(kLoggers);
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([t, &loggersDone] {
            for (int n = 0; n < kRecords; ++n) {
                logSequence(t, n);
                if (n % 64 == 0) {
                    std::this_thread::yield();
                }
            }
            // Churners poll this counter. Churning therefore overlaps the whole logging phase and
            // stops once all four loggers have finished.
            ++loggersDone;
        });
    }
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&] {
            int round = 0;
            while (loggersDone.load() < kLoggers) {
                auto sink = std::make_shared<RecordingSink>();
                RootLoggerWrapper::registerLogger(sink);
                // Rounds 4, 9, 14 and so on keep their sink. Every other round unregisters its
                // sink after a short window in which statements can arrive.
                if (round % 5 == 4) {
                    std::lock_guard<std::mutex> lock(churnMutex);
                    stayedSinks.push_back(sink);
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    RootLoggerWrapper::unregisterLogger(sink);
                    // Both churners push into the same two vectors, so each push is made under
                    // churnMutex.
                    std::lock_guard<std::mutex> lock(churnMutex);
                    leftSinks.push_back(sink);
                }
                ++round;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The test waits for all 4 × 1500 = 6000 kFile records on whole, then drains. Draining lets
    // the churned sinks' unregistrations finish before the test counts their records and
    // shutdowns.
    ASSERT_TRUE(whole->waitFor(
        [](const std::vector<RecordingSink::Entry>& entries) {
            return countFromFile(entries) >= std::size_t{kLoggers} * kRecords;
        },
        kLongWait));
    ASSERT_TRUE(testsupport::drain(shared(), kLongWait));

    // The sink that was there all along has everything, each thread's records in order.
    const auto all = sequencesByThread(*whole);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kLoggers));
    for (const auto& [thread, sequences] : all) {
        SCOPED_TRACE("thread " + std::to_string(thread));
        // With exactly 1500 entries, a first value of 0 and no gaps, this thread's records must be
        // 0 through 1499, each exactly once.
        ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kRecords));
        EXPECT_EQ(sequences.front(), 0);
        EXPECT_TRUE(isConsecutiveRun(sequences));
    }

    // A sink that came and went has, from each thread, one run of consecutive records: those that
    // were posted between its two tasks.
    for (const auto& sink : leftSinks) {
        // Each unregistration is expected to shut its sink down exactly once.
        EXPECT_EQ(sink->shutdowns(), 1);
        // A sink that saw nothing from some thread has no map entry for it, so that thread is
        // simply not checked here.
        for (const auto& [thread, sequences] : sequencesByThread(*sink)) {
            EXPECT_TRUE(isConsecutiveRun(sequences)) << "thread " << thread;
        }
    }
    // A sink that stayed has, from each thread that logged after it came, everything to the end.
    for (const auto& sink : stayedSinks) {
        EXPECT_EQ(sink->shutdowns(), 0);
        for (const auto& [thread, sequences] : sequencesByThread(*sink)) {
            EXPECT_TRUE(isConsecutiveRun(sequences)) << "thread " << thread;
            // A stayed sink is never removed. Any thread it heard from must therefore have reached
            // that sink with its last record, 1499.
            EXPECT_EQ(sequences.back(), kRecords - 1) << "thread " << thread;
        }
    }
    // The expected count is whole plus every stayed sink. Sinks that left must no longer be
    // counted.
    EXPECT_EQ(shared().getLoggerCount(), 1 + stayedSinks.size());
    // The first round of each churner unregisters its sink. This check makes sure at least one
    // such round ran, so the loop over leftSinks actually checked something.
    EXPECT_FALSE(leftSinks.empty());
}

// Each of four threads registers its own sink, logs one statement and unregisters the sink again,
// 200 times. Meanwhile a reader keeps polling the sink count.
TEST(ConcurrencyTest, RegistrationFollowedByUnregistrationOnOneThreadAlwaysEndsUnregistered) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    auto base = std::make_shared<RecordingSink>();  // opens the logger for statements
    RootLoggerWrapper::registerLogger(base);
    ASSERT_TRUE(testsupport::drain(shared()));
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    sinks.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        sinks.push_back(std::make_shared<RecordingSink>());
    }
    std::atomic<bool> stop{false};
    std::thread reader([&stop] {
        while (!stop.load()) {
            // The count must stay between 1 (base alone) and 5 (base plus all four per-thread
            // sinks at once).
            const std::size_t count = shared().getLoggerCount();
            EXPECT_TRUE(count >= 1 && count <= kThreads + 1) << count;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &sinks] {
            for (int round = 0; round < kRounds; ++round) {
                RootLoggerWrapper::registerLogger(sinks[static_cast<std::size_t>(t)]);
                logSequence(t, round);
                RootLoggerWrapper::unregisterLogger(sinks[static_cast<std::size_t>(t)]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    stop = true;
    reader.join();
    ASSERT_TRUE(testsupport::drain(shared(), kLongWait));
    // After all register/unregister pairs, only base remains.
    EXPECT_EQ(shared().getLoggerCount(), 1u);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("sink " + std::to_string(t));
        // Every unregistration shuts the sink down, which gives one shutdown per round.
        EXPECT_EQ(sinks[static_cast<std::size_t>(t)]->shutdowns(), kRounds);
        // Each registration of a sink was followed by its own thread's record, so that record
        // reached it every round.
        const auto own = sequencesByThread(*sinks[static_cast<std::size_t>(t)])[t];
        // 200 consecutive values mean sequences 0 through 199, each exactly once. No round's
        // record was lost or duplicated.
        ASSERT_EQ(own.size(), static_cast<std::size_t>(kRounds));
        EXPECT_TRUE(isConsecutiveRun(own));
    }
}

// Three threads log statements that carry secrets while other threads blocklist those secrets and
// flush, clear, query and change switches. The checks cover counts, per-thread order and
// whole-or-nothing masking.
TEST(ConcurrencyTest, StatementsRaceWithBlockListingFlushClearQueriesAndSwitches) {
    constexpr int kLoggers = 3;
    constexpr int kRecords = 2000;
    // Statement n carries the secret "secret<n % 40>!". For example, statement 45 carries
    // "secret5!".
    constexpr int kSecrets = 40;
    constexpr int kFlushes = 20;
    constexpr int kClears = 20;

    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(shared()));

    // Shared with the query callbacks, which run on the worker and may outlive a failed test.
    struct Tally {
        std::atomic<int> answered{0};
        std::atomic<int> asked{0};
        std::atomic<bool> badList{false};
    };
    auto tally = std::make_shared<Tally>();
    std::atomic<int> loggersDone{0};
    std::vector<std::thread> threads;
    threads.reserve(kLoggers);
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([t, &loggersDone] {
            for (int n = 0; n < kRecords; ++n) {
                logSequence(t, n, " secret" + std::to_string(n % kSecrets) + "!");
            }
            ++loggersDone;
        });
    }
    threads.emplace_back([] {
        for (int k = 0; k < kSecrets; ++k) {
            RootLoggerWrapper::blockListString("secret" + std::to_string(k) + "!");
            RootLoggerWrapper::blockListString("s" + std::to_string(k % 10));  // too short, refused
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < kFlushes; ++i) {
            RootLoggerWrapper::flush();
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < kClears; ++i) {
            RootLoggerWrapper::clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        while (loggersDone.load() < kLoggers) {
            // Three is added before the three queries below are issued. At the end, answered must
            // equal asked, which means each callback ran exactly once.
            tally->asked += 3;
            RootLoggerWrapper::getBlockListItems([tally](const std::vector<std::string>& items) {
                for (std::size_t i = 0; i < items.size(); ++i) {
                    // A listed blocklist must be sorted by non-increasing length, contain no
                    // duplicates and hold no entry shorter than three characters.
                    const bool ordered = i == 0 || items[i - 1].size() >= items[i].size();
                    const bool unique = std::count(items.begin(), items.end(), items[i]) == 1;
                    if (items[i].size() < 3 || !ordered || !unique) {
                        tally->badList = true;
                    }
                }
                ++tally->answered;
            });
            RootLoggerWrapper::getLoggerInfo([tally](const std::vector<std::string>&) { ++tally->answered; });
            RootLoggerWrapper::getLoggingInfo(
                2, [tally](const testsupport::Counts& /*positions*/, const testsupport::Counts& /*blocked*/,
                           unsigned long /*records*/, unsigned long /*blockedRecords*/) { ++tally->answered; });
            // "secret1!" may or may not be listed yet when this runs, so either the plain or the
            // fully masked form is accepted.
            const std::string filtered = RootLoggerWrapper::filterStrings("a secret1! b");
            EXPECT_TRUE(filtered == "a secret1! b" || filtered == "a " + kMask + " b") << filtered;
        }
    });
    threads.emplace_back([&] {
        // Switch changes race with the level tests; the threshold never rises above Info here, so
        // no statement is filtered.
        while (loggersDone.load() < kLoggers) {
            RootLoggerWrapper::setTraceLevel(true);
            RootLoggerWrapper::setLogLevel(RootLoggerLevel::Debug);
            RootLoggerWrapper::setCanLogPii(true);
            RootLoggerWrapper::setTraceLevel(false);
            RootLoggerWrapper::setLogLevel(RootLoggerLevel::Info);
            RootLoggerWrapper::setCanLogPii(false);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(sink->waitFor(
        [](const std::vector<RecordingSink::Entry>& entries) {
            return countFromFile(entries) >= std::size_t{kLoggers} * kRecords;
        },
        kLongWait));
    ASSERT_TRUE(testsupport::drain(shared(), kLongWait));

    EXPECT_FALSE(tally->badList.load()) << "a query saw the blocklist out of order, duplicated or with a short entry";
    EXPECT_EQ(tally->answered.load(), tally->asked.load()) << "every query is answered once";
    // Each clear call must reach the sink exactly once.
    EXPECT_EQ(sink->clears(), kClears);
    EXPECT_EQ(sink->flushes(), kFlushes);
    for (const auto& [thread, sequences] : sequencesByThread(*sink)) {
        // Even after 20 clears, the sink must hold all 2000 records of each thread, in order.
        ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kRecords));
        EXPECT_TRUE(isConsecutiveRun(sequences)) << "thread " << thread;
    }
    for (const auto& entry : sink->entries()) {
        const std::string& message = entry.record.mMessage;
        if (entry.record.mFileName == kFile) {
            // Masked as a whole or not at all, whatever the list held at the time.
            const std::string prefix = message.substr(0, message.find(' '));
            const int sequence = std::stoi(prefix.substr(prefix.find(':') + 1));
            const std::string plain = prefix + " secret" + std::to_string(sequence % kSecrets) + "!";
            EXPECT_TRUE(message == plain || message == prefix + " " + kMask) << message;
        } else {
            // Any record that is not from kFile must not contain "secret" at all.
            EXPECT_EQ(message.find("secret"), std::string::npos)
                << "a blocklisted string in another record: " << message;
        }
    }

    // With the races over, a string blocklisted now is masked in everything logged later.
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Info);
    RootLoggerWrapper::blockListString("secret0!");
    logSequence(0, kRecords, " secret0!");
    EXPECT_EQ(RootLoggerWrapper::filterStrings("x secret0!"), "x " + kMask);
    // Sequence kRecords was logged after "secret0!" was listed, so its text has to arrive masked.
    ASSERT_TRUE(sink->waitForMessage(std::to_string(kRecords) + " " + kMask));
}

// Four threads log without pause while another thread calls prepareExit. Each thread's delivered
// records must form a run starting at 0, and nothing may arrive after the shutdown.
TEST(ConcurrencyTest, PrepareExitWhileThreadsLogDeliversAPrefixOfEachThreadBeforeShutdown) {
    constexpr int kLoggers = 4;
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(shared()));

    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    threads.reserve(kLoggers);
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([t, &stop, &started] {
            ++started;
            for (int n = 0; !stop.load(); ++n) {
                logSequence(t, n);
            }
        });
    }
    // All four threads are confirmed to be logging before prepareExit is called.
    while (started.load() < kLoggers) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let records pile up
    testsupport::runOnThreadWithin([] { RootLoggerWrapper::prepareExit(); }, kLongWait);
    // The snapshot is taken right after prepareExit returns. Any later delivery would make the
    // size differ from it.
    const std::size_t atShutdown = sink->size();
    // The loggers are only stopped after the snapshot, so their statements keep racing with the
    // shutdown the whole time.
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(sink->shutdowns(), 1);
    EXPECT_EQ(sink->size(), atShutdown) << "nothing is delivered after the shutdown";
    const auto entries = sink->entries();
    ASSERT_FALSE(entries.empty());
    for (const auto& [thread, sequences] : sequencesByThread(*sink)) {
        EXPECT_EQ(sequences.front(), 0) << "thread " << thread;
        EXPECT_TRUE(isConsecutiveRun(sequences)) << "thread " << thread;
    }
    // The exit message is delivered exactly once, even though statements kept arriving around it.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const RecordingSink::Entry& entry) {
                                return entry.record.mMessage == "Exiting. Shutting down logger";
                            }),
              1);
}

}  // namespace
