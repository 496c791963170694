// Statements from many threads while everything else changes underneath: a sink comes and goes,
// strings are blocklisted, the blocklist is cleared, the sinks are flushed, the levels change. A
// sink registered for the whole run must get every record exactly once and in each producer's
// order, and no delivered message may hold a string blocklisted after the last clear() call and
// before its statement was made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;

#if defined(__SANITIZE_THREAD__)
constexpr int kStatementsPerProducer = 5000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kStatementsPerProducer = 15000;
#else
constexpr int kStatementsPerProducer = 50000;
#endif
constexpr int kProducers = 8;
const std::string kSecretMark = "zq-secret-";

// Keeps, per producer, the sequence numbers in delivery order and whether each message still
// held a secret in the clear. Compact: hundreds of thousands of records pass through it.
class CheckingSink : public testsupport::RecordingSink {
public:
    struct Seen {
        int sequence;
        bool secretInClear;
    };

    CheckingSink() : mSeen(kProducers) {}

    void log(const std::string& /*line*/, const LogComponents& components) override {
        // Statements read "p<producer>:<sequence>:<secret or its mask>".
        const std::string& message = components.mMessage;
        if (message.size() < 2 || message[0] != 'p') {
            return;  // the logger's own records
        }
        char* end = nullptr;
        const long producer = std::strtol(message.c_str() + 1, &end, 10);
        const long sequence = std::strtol(end + 1, nullptr, 10);
        std::lock_guard<std::mutex> lock(mMutex);
        mSeen[static_cast<std::size_t>(producer)].push_back(
            {static_cast<int>(sequence), message.find(kSecretMark) != std::string::npos});
        ++mCount;
    }

    std::vector<std::vector<Seen>> seen() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSeen;
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::vector<Seen>> mSeen;
    int mCount = 0;
};

// The newest secret whose blockListString call has returned since the last clear() call began,
// and the number of clear() calls begun so far; both written by the churning thread only.
struct SecretBoard {
    std::mutex mutex;
    std::string secret;               // guarded by mutex; empty when none was blocklisted since the last clear
    std::atomic<int> clearsBegun{0};  // changed under mutex, read alone to see whether it moved
};

TEST(ChurnStressTest, EveryRecordOnceInOrderAndNoSecretBlockListedSinceTheLastClearInTheClear) {
    auto queue = std::make_shared<AsyncQueue>("Churn", false);
    auto logger = std::make_unique<RootLogger>(queue);
    auto sink = std::make_shared<CheckingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));

    SecretBoard board;
    std::atomic<bool> producing{true};
    // mustBeMasked[p][s]: the statement was made after its secret was blocklisted and no clear()
    // call began between the two.
    std::vector<std::vector<char>> mustBeMasked(kProducers, std::vector<char>(kStatementsPerProducer, 0));

    int rounds = 0;
    std::thread churn([&] {
        auto transient = std::make_shared<testsupport::RecordingSink>();
        const RootLoggerLevel::Level levels[] = {RootLoggerLevel::Trace, RootLoggerLevel::Debug, RootLoggerLevel::Info,
                                                 RootLoggerLevel::Warn, RootLoggerLevel::Error};
        for (; producing.load(); ++rounds) {
            const int round = rounds;
            switch (round % 8) {
                case 0: logger->registerLogger(transient); break;
                case 1:
                case 3:
                case 5: {
                    std::string secret = kSecretMark + std::to_string(round) + "-x";
                    logger->blockListString(secret);
                    std::lock_guard<std::mutex> lock(board.mutex);
                    board.secret = std::move(secret);
                    break;
                }
                case 2: logger->getLoggingInfo(3, [](auto&&...) {}); break;
                case 4: logger->unregisterLogger(transient); break;
                case 6:
                    // Producers log at Error, which passes every threshold.
                    logger->setLogLevel(levels[round / 8 % 5]);
                    logger->setTraceLevel(round / 8 % 2 == 0);
                    break;
                case 7:
                    if (round % 24 == 7) {
                        {
                            std::lock_guard<std::mutex> lock(board.mutex);
                            board.clearsBegun.fetch_add(1);
                            board.secret.clear();
                        }
                        logger->clear();
                    }
                    break;
            }
            // Paced, so that the worker keeps up with the churn's tasks next to the records.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    // Flushes wait for the worker, which has a backlog while the producers run: on a thread of
    // their own, so that the churn goes on meanwhile.
    std::thread flusher([&] {
        while (producing.load()) {
            logger->flush();
        }
    });

    std::vector<std::thread> producers;
    producers.reserve(kProducers);
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            int clearsBefore = 0;
            std::string secret;
            for (int s = 0; s < kStatementsPerProducer; ++s) {
                // A fresh look at the board now and then, so that the churning thread is not
                // starved of its lock.
                if (s % 16 == 0) {
                    std::this_thread::yield();  // lets the churning thread in on a machine of few cores
                    std::lock_guard<std::mutex> lock(board.mutex);
                    clearsBefore = board.clearsBegun.load();
                    secret = board.secret;
                }
                logger->logMessage("p" + std::to_string(p) + ":" + std::to_string(s) + ":" + secret,
                                   RootLoggerLevel::Error, 1, "churn.src", "produce", "");
                if (!secret.empty() && board.clearsBegun.load() == clearsBefore) {
                    mustBeMasked[static_cast<std::size_t>(p)][static_cast<std::size_t>(s)] = 1;
                }
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    producing.store(false);
    churn.join();
    flusher.join();
    ASSERT_TRUE(testsupport::drain(*logger, std::chrono::seconds(60)));

    EXPECT_EQ(sink->count(), kProducers * kStatementsPerProducer);
    const auto seen = sink->seen();
    int checkedMasked = 0;
    for (int p = 0; p < kProducers; ++p) {
        const auto& records = seen[static_cast<std::size_t>(p)];
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kStatementsPerProducer)) << "producer " << p;
        for (int s = 0; s < kStatementsPerProducer; ++s) {
            const auto& record = records[static_cast<std::size_t>(s)];
            ASSERT_EQ(record.sequence, s) << "producer " << p << ": lost, repeated or out of order";
            if (mustBeMasked[static_cast<std::size_t>(p)][static_cast<std::size_t>(s)] != 0) {
                ++checkedMasked;
                EXPECT_FALSE(record.secretInClear) << "producer " << p << " statement " << s;
            }
        }
    }
    EXPECT_GT(checkedMasked, 0);  // the run did exercise the blocklist
    EXPECT_GT(rounds, 8);         // and every kind of churn
    logger.reset();
    queue.reset();
}

}  // namespace
