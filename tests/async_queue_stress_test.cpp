// The task queue under concurrent load: producers post at both ends with several tags while other
// threads suspend, resume and remove by tag, and the queue is stopped in the middle of it all. Every
// task must end exactly one way: run once, refused at enqueue (left with its producer), or dropped
// unrun (removed by tag, or stored while stop was finishing) -- and its captures die exactly once.

#include "AsyncQueue/AsyncQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"

namespace {

using namespace testsupport;

constexpr int kProducers = 3;
constexpr int kTasksPerProducer = 20000;
constexpr int kTotal = kProducers * kTasksPerProducer;
// The last tasks of every producer are posted only once stop has returned, so some refusals are
// certain; the ones before meet the stop, or not, as the threads happen to run.
constexpr int kTailAfterStop = 500;
constexpr std::uint32_t kTagCount = 4;
// Tags the remover drops; tasks with the other tags are never removed.
constexpr std::uint32_t kRemovedTagA = 2;
constexpr std::uint32_t kRemovedTagB = 3;

struct StressState {
    std::shared_ptr<AsyncQueue> queue = makeQueue("Stress", false);

    // Per task, indexed by producer * kTasksPerProducer + sequence number.
    std::unique_ptr<std::atomic<int>[]> runs { new std::atomic<int>[ kTotal ]() };
    std::unique_ptr<std::atomic<int>[]> destroyed { new std::atomic<int>[ kTotal ]() };
    std::unique_ptr<std::atomic<int>[]> destroyedUnrun { new std::atomic<int>[ kTotal ]() };
    std::vector<char> refused = std::vector<char>(kTotal, 0);  // each producer writes its own slots

    std::vector<int> runOrder;  // written by the worker only; read once the worker has been joined

    std::atomic<int> posted{0};
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> producersDone{false};
    std::atomic<int> suspendRequests{0};
    std::atomic<int> callbacks{0};
    std::atomic<int> removals{0};
    std::size_t pendingAfterStop = 0;
    bool stoppedAfterStop = false;
};

// The capture of every task: counts its own destruction, and whether it had run by then.
class Capture {
public:
    Capture(StressState* state, int id) : mState(state), mId(id) {}
    ~Capture() {
        if (!mRan) {
            ++mState->destroyedUnrun[mId];
        }
        ++mState->destroyed[mId];
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void run() {
        mRan = true;
        ++mState->runs[mId];
        mState->runOrder.push_back(mId);
    }

private:
    StressState* mState;
    int mId;
    bool mRan = false;
};

bool isBack(int sequence) {
    return sequence % 5 != 0;
}

void produce(StressState& state, int producer) {
    const std::string backName = "back" + std::to_string(producer);
    const std::string frontName = "front" + std::to_string(producer);
    for (int sequence = 0; sequence < kTasksPerProducer; ++sequence) {
        if (sequence == kTasksPerProducer - kTailAfterStop) {
            eventually([&state] { return state.stopReturned.load(); }, std::chrono::minutes(2));
        }
        const int id = producer * kTasksPerProducer + sequence;
        TaskFunction task = makeTask([capture = std::make_unique<Capture>(&state, id)] { capture->run(); });
        const bool back = isBack(sequence);
        state.queue->enqueueTask(back ? backName : frontName, std::move(task),
                                 back ? QueuePosition::Back : QueuePosition::Front,
                                 static_cast<std::uint32_t>(sequence) % kTagCount);
        // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
        if (task) {
            state.refused[id] = 1;  // still ours: destroyed unrun right here
        }
        ++state.posted;
    }
}

void suspendAndResume(StressState& state) {
    while (!state.producersDone.load()) {
        ++state.suspendRequests;
        state.queue->suspendProcessingWhenFinished([&state] { ++state.callbacks; });
        (void)state.queue->pendingTaskCount();
        (void)state.queue->getCurrentTaskName();
        std::this_thread::yield();
        state.queue->resumeProcessing();
        (void)state.queue->hasPendingTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void removeByTag(StressState& state) {
    while (!state.producersDone.load()) {
        state.queue->removeTasks(kRemovedTagA);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.queue->removeTasks(kRemovedTagB);
        ++state.removals;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void runScenario(StressState& state) {
    std::vector<std::thread> producers;
    producers.reserve(kProducers);
    for (int producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back(produce, std::ref(state), producer);
    }
    std::thread suspender(suspendAndResume, std::ref(state));
    std::thread remover(removeByTag, std::ref(state));

    // Stop while the producers are still posting, so that some tasks meet a stopping queue.
    eventually([&state] { return state.posted.load() >= kTotal / 2; }, std::chrono::minutes(2));
    state.queue->stop();
    state.stopReturned.store(true);
    state.stoppedAfterStop = state.queue->isStopped();
    state.pendingAfterStop = state.queue->pendingTaskCount();

    // Producers only post, which never waits for the worker, and wait (bounded) for the stop above:
    // these joins end.
    for (auto& producer : producers) {
        producer.join();
    }
    state.producersDone.store(true);
    suspender.join();
    remover.join();
    // Destroying the queue destroys what is left in it, unrun.
    state.queue.reset();
}

TEST(AsyncQueueStress, EveryTaskRunsOnceOrIsDroppedUnrunAndItsCapturesDieOnce) {
    auto state = std::make_shared<StressState>();
    ASSERT_TRUE(finishesWithin([state] { runScenario(*state); }, std::chrono::minutes(3)))
        << "the scenario did not finish";

    EXPECT_TRUE(state->stoppedAfterStop);
    EXPECT_LE(state->pendingAfterStop, static_cast<std::size_t>(kProducers))
        << "only tasks stored while stop was finishing may stay behind";

    int ran = 0;
    int refused = 0;
    int droppedWithRemovedTag = 0;
    int droppedOtherwise = 0;
    for (int id = 0; id < kTotal; ++id) {
        const int runs = state->runs[id].load();
        const int unrun = state->destroyedUnrun[id].load();
        ASSERT_EQ(state->destroyed[id].load(), 1) << "task " << id << ": captures must die exactly once";
        ASSERT_LE(runs, 1) << "task " << id << " ran more than once";
        ASSERT_EQ(runs + unrun, 1) << "task " << id;
        if (state->refused[id] != 0) {
            ASSERT_EQ(runs, 0) << "task " << id << " was refused yet ran";
            ++refused;
        } else if (runs == 1) {
            ++ran;
        } else {
            const std::uint32_t tag = static_cast<std::uint32_t>(id % kTasksPerProducer) % kTagCount;
            if (tag == kRemovedTagA || tag == kRemovedTagB) {
                ++droppedWithRemovedTag;
            } else {
                ++droppedOtherwise;
            }
        }
    }
    EXPECT_EQ(ran + refused + droppedWithRemovedTag + droppedOtherwise, kTotal);
    EXPECT_LE(droppedOtherwise, kProducers)
        << "a task that was neither removed nor refused was lost (at most one per producer may be stored "
           "while stop finishes)";
    EXPECT_EQ(static_cast<int>(state->runOrder.size()), ran);
    EXPECT_GT(ran, 0);
    EXPECT_GE(refused, kProducers * kTailAfterStop) << "tasks posted after stop must be refused";
    for (int producer = 0; producer < kProducers; ++producer) {
        for (int sequence = kTasksPerProducer - kTailAfterStop; sequence < kTasksPerProducer; ++sequence) {
            ASSERT_TRUE(state->refused[producer * kTasksPerProducer + sequence])
                << "producer " << producer << " task " << sequence << " after stop";
        }
    }
    EXPECT_LE(state->callbacks.load(), state->suspendRequests.load());

    // Back tasks of one producer keep their order: Front tasks overtake them and removal takes some
    // out, but neither reorders the rest.
    std::vector<int> lastBack(kProducers, -1);
    for (int id : state->runOrder) {
        const int producer = id / kTasksPerProducer;
        const int sequence = id % kTasksPerProducer;
        if (isBack(sequence)) {
            ASSERT_GT(sequence, lastBack[producer]) << "producer " << producer << ": back tasks ran out of order";
            lastBack[producer] = sequence;
        }
    }

    std::cout << "ran " << ran << ", refused " << refused << ", removed " << droppedWithRemovedTag
              << ", stored during stop " << droppedOtherwise << ", suspend callbacks " << state->callbacks.load()
              << " of " << state->suspendRequests.load() << ", removal rounds " << state->removals.load() << "\n";
}

}  // namespace
