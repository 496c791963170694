// The task queue: identity and thread names, order of tasks, removal and counts, the initialiser
// phase, the factory, what a failing task reports, and how stop and destruction end a queue.
// Suspend and resume are in async_queue_suspend_test.cpp, the concurrent load in
// async_queue_stress_test.cpp.

#include "AsyncQueue/AsyncQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "TestSinks.h"

namespace {

using namespace testsupport;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

// Posts an initialiser task (one that runs while ordinary tasks are held).
template <typename F>
void postInitialiser(AsyncQueue& queue, const std::string& name, F&& function, std::uint32_t tag = 0) {
    // The trailing `true` is what makes the task an initialiser. `makeTask` wraps the callable
    // into the `TaskFunction` the queue takes.
    queue.enqueueTask(name, makeTask(std::forward<F>(function)), QueuePosition::Back, tag, true);
}

// ---------------------------------------------------------------------------------------------
// Identity, thread names, current task name

TEST(AsyncQueue, NewQueueIsRunningOnAWorkerThreadOfItsOwn) {
    // A new queue is running, has its own thread, has nothing pending and reports an empty current
    // task name.
    auto queue = makeQueue("Ident", false);
    EXPECT_FALSE(queue->isStopped());
    EXPECT_NE(queue->getThreadId(), std::thread::id());
    EXPECT_NE(queue->getThreadId(), std::this_thread::get_id());
    // The test thread is not the worker, so `isWorkerThread()` must be false here and true inside
    // a task.
    EXPECT_FALSE(queue->isWorkerThread());
    EXPECT_FALSE(queue->hasPendingTasks());
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
    EXPECT_EQ(queue->getCurrentTaskName(), "");

    // These locals are captured by reference; they are read only after `ran.wait()` returns, while
    // the test frame is still alive.
    std::thread::id ranOn;
    bool workerInside = false;
    Latch ran;
    post(*queue, "probe", [&] {
        ranOn = std::this_thread::get_id();
        workerInside = queue->isWorkerThread();
        ran.open();
    });
    ASSERT_TRUE(ran.wait());
    EXPECT_EQ(ranOn, queue->getThreadId());
    EXPECT_TRUE(workerInside);
}

// What a task or a suspend callback sees of its thread's names.
struct SeenNames {
    // The OS thread id of the task, kept so the kernel name of that thread can be read again after
    // the task has returned.
    long tid = 0;
    // The name as `ThreadUtilities` reports it, with no length limit.
    std::string full;
    // The name as the kernel holds it, which is shortened by `kernelCut` when it is long.
    std::string kernel;
};

SeenNames seeNames() {
    return {currentTid(), ThreadUtilities::getThreadName(), kernelThreadName()};
}

class WorkerThreadName : public ::testing::TestWithParam<bool> {};

// The flag decides whether the per-task names also reach the kernel; the full names are the same.
TEST_P(WorkerThreadName, NamesTheQueueTheRunningTaskAndTheTransition) {
    // The parameter is passed as the second argument of `makeQueue`, the flag that decides whether
    // per-task names reach the kernel.
    const bool toKernel = GetParam();
    auto queue = makeQueue("Qn", toKernel);

    SeenNames inTask;
    Latch taskRan;
    post(*queue, "job", [&] {
        inTask = seeNames();
        taskRan.open();
    });
    ASSERT_TRUE(taskRan.wait());
    EXPECT_EQ(inTask.full, "AsyncQueue::Qn[job]");
    // With the flag set, the kernel name is the cut form of the full name. Without it, the kernel
    // name stays the bare queue name. For example, with the flag clear it reads "AsyncQueue::Qn".
    EXPECT_EQ(inTask.kernel, toKernel ? kernelCut("AsyncQueue::Qn[job]") : "AsyncQueue::Qn");
    // Polled because the thread is renamed after the task returns, with nothing to wait on.
    EXPECT_TRUE(eventually([&] { return kernelThreadNameOf(inTask.tid) == "AsyncQueue::Qn"; }))
        << "after the task the thread is named after the queue again, got " << kernelThreadNameOf(inTask.tid);

    SeenNames inTransition;
    Latch suspended;
    queue->suspendProcessingWhenFinished([&] {
        inTransition = seeNames();
        suspended.open();
    });
    ASSERT_TRUE(suspended.wait());
    // The transition runs on the same worker thread as tasks, not on a thread of its own.
    EXPECT_EQ(inTransition.tid, inTask.tid);
    EXPECT_EQ(inTransition.full, "AsyncQueue::Qn[Suspension]");
    EXPECT_EQ(inTransition.kernel, toKernel ? kernelCut("AsyncQueue::Qn[Suspension]") : "AsyncQueue::Qn");

    queue->resumeProcessing();
    SeenNames inSecondTask;
    Latch secondRan;
    post(*queue, "second", [&] {
        inSecondTask = seeNames();
        secondRan.open();
    });
    ASSERT_TRUE(secondRan.wait());
    // If the transition's name outlived it, this task would see "[Suspension]" instead of its own
    // name.
    EXPECT_EQ(inSecondTask.full, "AsyncQueue::Qn[second]") << "the transition's name must not outlive it";
    EXPECT_TRUE(eventually([&] { return kernelThreadNameOf(inTask.tid) == "AsyncQueue::Qn"; }));
}

// The names AlsoKernel and FullNameOnly identify the two flag values in test output.
INSTANTIATE_TEST_SUITE_P(Flag, WorkerThreadName, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AlsoKernel") : std::string("FullNameOnly");
                         });

TEST(AsyncQueue, CurrentTaskNameIsTheRunningTasksNameAndEmptyWhenIdle) {
    auto queue = makeQueue("Names", false);
    EXPECT_EQ(queue->getCurrentTaskName(), "");

    std::string seenInside;
    WorkerGate gate;
    // The inner callable runs inside the gated task, so `seenInside` is the name as the task
    // itself sees it.
    queue->enqueueTask("long job", gate.task([&] { seenInside = queue->getCurrentTaskName(); }), QueuePosition::Back,
                       0);
    ASSERT_TRUE(gate.waitEntered());
    // While the gate holds the task, the name is also visible from another thread.
    EXPECT_EQ(queue->getCurrentTaskName(), "long job");
    EXPECT_EQ(seenInside, "long job");

    gate.release();
    ASSERT_TRUE(gate.waitFinished());
    // Polled because the name is cleared on the worker after the task returns.
    EXPECT_TRUE(eventually([&] { return queue->getCurrentTaskName().empty(); }))
        << "still reports " << queue->getCurrentTaskName();
}

// ---------------------------------------------------------------------------------------------
// Order, removal and counts

TEST(AsyncQueue, TasksRunInQueueOrderAndFrontTasksOvertakeQueuedOnes) {
    auto queue = makeQueue("Order", false);
    RunOrder order;
    WorkerGate gate;
    // The gate holds the worker so that every post below queues up before any of them runs.
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    post(*queue, "A", order.recorder("A"));
    post(*queue, "B", order.recorder("B"));
    post(*queue, "C", order.recorder("C"), QueuePosition::Front);
    // Each front post goes ahead of the previous one, so the queue becomes D C A B E.
    post(*queue, "D", order.recorder("D"), QueuePosition::Front);
    Latch last;
    // A task may post further tasks to its own queue; they queue behind it like any other.
    post(*queue, "E", [&] {
        order.add("E");
        post(*queue, "F", [&] {
            order.add("F");
            last.open();
        });
        post(*queue, "G", order.recorder("G"), QueuePosition::Front);
    });
    // The 5 are D, C, A, B and E; the gated task being run is not counted.
    EXPECT_EQ(queue->pendingTaskCount(), 5u) << "the running task does not count";
    EXPECT_TRUE(queue->hasPendingTasks());

    gate.release();
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(order.names(), (std::vector<std::string>{"D", "C", "A", "B", "E", "G", "F"}));
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
    EXPECT_FALSE(queue->hasPendingTasks());
}

TEST(AsyncQueue, MoveOnlyTaskRunsOnceOnTheWorkerAndItsCapturesDieThereAfterTheRun) {
    auto queue = makeQueue("MoveOnly", false);
    auto tally = std::make_shared<Tally>();
    // The `Tally` records the runs, the destruction with and without a run, and the threads each
    // happened on.
    TaskFunction task = trackedTask(tally);

    queue->enqueueTask("moveOnly", std::move(task), QueuePosition::Back, 0);
    // NOLINTNEXTLINE(bugprone-use-after-move): checks that the queue took the task
    EXPECT_FALSE(task) << "the queue takes the task it accepts";

    // Polled because the task is destroyed on the worker after it runs, with no signal to wait
    // for.
    ASSERT_TRUE(eventually([&] { return tally->destroyed.load() == 1; }));
    EXPECT_EQ(tally->runs.load(), 1);
    EXPECT_EQ(tally->destroyedUnrun.load(), 0);
    EXPECT_EQ(tally->runThread.load(), queue->getThreadId());
    // The captures die on the worker thread, not on the thread that posted the task.
    EXPECT_EQ(tally->destroyThread.load(), queue->getThreadId());
}

TEST(AsyncQueue, RemoveTasksDropsOnlyQueuedTasksWithTheTagAndKeepsTheOthersInOrder) {
    auto queue = makeQueue("Remove", false);
    RunOrder order;
    WorkerGate gate;
    // The running task also has tag 7, to show that removal leaves a task already taken alone.
    gate.enqueue(*queue, "running seven", 7);
    ASSERT_TRUE(gate.waitEntered());

    struct Queued {
        std::string name;
        std::uint32_t tag;
        std::shared_ptr<Tally> tally;
    };
    std::vector<Queued> queued = {
        {"a", 7, nullptr}, {"b", 1, nullptr}, {"c", 7, nullptr}, {"d", 2, nullptr}, {"e", 7, nullptr}};
    for (auto& entry : queued) {
        entry.tally = std::make_shared<Tally>();
        queue->enqueueTask(entry.name, trackedTask(entry.tally, order.recorder(entry.name)), QueuePosition::Back,
                           entry.tag);
    }

    // After this call 2 tasks are pending: b and d.
    queue->removeTasks(7);
    EXPECT_EQ(queue->pendingTaskCount(), 2u);
    for (auto& entry : queued) {
        // Removed tasks are destroyed by the time removeTasks returns.
        EXPECT_EQ(entry.tally->destroyedUnrun.load(), entry.tag == 7 ? 1 : 0) << entry.name;
    }
    EXPECT_FALSE(gate.finished()) << "the running task is not affected";

    gate.release();
    EXPECT_TRUE(gate.waitFinished());
    ASSERT_TRUE(drain(*queue));
    // b and d run in their original relative order; nothing tagged 7 runs.
    EXPECT_EQ(order.names(), (std::vector<std::string>{"b", "d"}));
    for (auto& entry : queued) {
        EXPECT_EQ(entry.tally->runs.load(), entry.tag == 7 ? 0 : 1) << entry.name;
        EXPECT_EQ(entry.tally->destroyed.load(), 1) << entry.name;
    }
}

TEST(AsyncQueue, ClearTasksDropsEveryQueuedTaskButNotTheRunningOne) {
    auto queue = makeQueue("Clear", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    std::vector<std::shared_ptr<Tally>> tallies;
    for (int i = 0; i < 3; ++i) {
        tallies.push_back(std::make_shared<Tally>());
        // The middle task goes to the front and each task gets its own tag, so the clear is shown
        // to ignore both position and tag.
        queue->enqueueTask("queued", trackedTask(tallies.back()), i == 1 ? QueuePosition::Front : QueuePosition::Back,
                           static_cast<std::uint32_t>(i));
    }
    queue->clearTasks();
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
    EXPECT_FALSE(queue->hasPendingTasks());
    for (auto& tally : tallies) {
        EXPECT_EQ(tally->destroyedUnrun.load(), 1);
    }

    gate.release();
    EXPECT_TRUE(gate.waitFinished());
    // After a clear the queue keeps accepting and running tasks.
    EXPECT_TRUE(drain(*queue)) << "a cleared queue goes on taking tasks";
    for (auto& tally : tallies) {
        EXPECT_EQ(tally->runs.load(), 0);
    }
}

// A capture whose destructor uses the queue, as the captures of real tasks may (a record that logs
// when it dies, a promise whose waiter posts again). If the queue held its lock while destroying it,
// the destructor would deadlock.
class QueueToucher {
public:
    // The pointer does not own the queue. The tests keep the queue alive until the latch shows the
    // destructor has run.
    QueueToucher(AsyncQueue* queue, std::shared_ptr<Latch> died) : mQueue(queue), mDied(std::move(died)) {}
    // Calls into the queue from wherever the capture dies. The latch shows the destructor got
    // through those calls.
    ~QueueToucher() {
        (void)mQueue->pendingTaskCount();
        (void)mQueue->hasPendingTasks();
        mDied->open();
    }
    // Copying is deleted so that exactly one destructor runs. The captures therefore hold it
    // through `unique_ptr` or `shared_ptr`.
    QueueToucher(const QueueToucher&) = delete;
    QueueToucher& operator=(const QueueToucher&) = delete;

private:
    AsyncQueue* mQueue;
    std::shared_ptr<Latch> mDied;
};

// The ways a task's capture can be dropped by the queue.
enum class Drop { AfterRun, RemoveTasks, ClearTasks, ReplacedSuspendRequest };

void PrintTo(Drop value, std::ostream* out) {
    // Indexed by the enum's value, so this array must list the names in the same order as `Drop`.
    const char* names[] = {"AfterRun", "RemoveTasks", "ClearTasks", "ReplacedSuspendRequest"};
    *out << names[static_cast<int>(value)];
}

class CaptureDestructor : public ::testing::TestWithParam<Drop> {};

TEST_P(CaptureDestructor, MayUseTheQueueBecauseNoQueueLockIsHeldWhenItRuns) {
    auto queue = makeQueue("Touch", false);
    auto died = std::make_shared<Latch>();
    WorkerGate gate;
    // Except in AfterRun, the gate holds the worker so that the toucher stays queued until the
    // chosen call drops it.
    if (GetParam() != Drop::AfterRun) {
        gate.enqueue(*queue);
        ASSERT_TRUE(gate.waitEntered());
    }

    // Stays true in AfterRun, where no call is timed and only the latch shows success.
    bool returned = true;
    switch (GetParam()) {
        case Drop::AfterRun:
            post(*queue, "toucher", [toucher = std::make_unique<QueueToucher>(queue.get(), died)] {});
            break;
        case Drop::RemoveTasks:
            // A tag of its own, so that `removeTasks(5)` drops exactly this task.
            post(
                *queue, "toucher", [toucher = std::make_unique<QueueToucher>(queue.get(), died)] {},
                QueuePosition::Back, 5);
            returned = finishesWithin([queue] { queue->removeTasks(5); });
            break;
        case Drop::ClearTasks:
            post(*queue, "toucher", [toucher = std::make_unique<QueueToucher>(queue.get(), died)] {});
            returned = finishesWithin([queue] { queue->clearTasks(); });
            break;
        case Drop::ReplacedSuspendRequest: {
            // After the reset, the stored request holds the last reference to the toucher.
            // Replacing the request with an empty callback therefore runs the destructor inside
            // `suspendProcessingWhenFinished`.
            auto toucher = std::make_shared<QueueToucher>(queue.get(), died);
            queue->suspendProcessingWhenFinished([toucher] {});
            toucher.reset();
            returned = finishesWithin([queue] { queue->suspendProcessingWhenFinished({}); });
            break;
        }
    }
    const bool destroyed = died->wait();
    if (!returned || !destroyed) {
        FAIL() << "the capture's destructor could not use the queue";  // the queue is left deadlocked
    }
    gate.release();
    // Resume has nothing to undo in the first three cases. In the last it cancels the pending
    // empty suspend, so draining can work in every case.
    queue->resumeProcessing();
    EXPECT_TRUE(drain(*queue));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDestructor,
                         ::testing::Values(Drop::AfterRun, Drop::RemoveTasks, Drop::ClearTasks,
                                           Drop::ReplacedSuspendRequest),
                         [](const ::testing::TestParamInfo<Drop>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

TEST(AsyncQueue, QueueWithoutThreadKeepsItsTasksUnrunUntilItIsDestroyed) {
    // With these arguments the queue has no worker thread, shown by its empty thread id. Its tasks
    // are stored and never run.
    auto queue = makeQueue(THREAD_POOL_STATE::RUNNING, "NoThread", true, false);
    EXPECT_EQ(queue->getThreadId(), std::thread::id());
    EXPECT_FALSE(queue->isWorkerThread());
    EXPECT_FALSE(queue->isStopped());

    std::vector<std::shared_ptr<Tally>> tallies;
    for (std::uint32_t tag = 0; tag < 3; ++tag) {
        tallies.push_back(std::make_shared<Tally>());
        queue->enqueueTask("kept", trackedTask(tallies.back()), QueuePosition::Back, tag);
    }
    EXPECT_EQ(queue->pendingTaskCount(), 3u);
    EXPECT_TRUE(queue->hasPendingTasks());
    // Removal works the same without a worker: the tag-1 task is destroyed at once.
    queue->removeTasks(1);
    EXPECT_EQ(queue->pendingTaskCount(), 2u);
    EXPECT_EQ(tallies[1]->destroyedUnrun.load(), 1);

    // A suspend request is stored and never carried out; the handle's destructor releases it.
    auto callbackState = std::make_shared<int>(0);
    queue->suspendProcessingWhenFinished([callbackState] { ++*callbackState; });

    // With no worker to wait for, stop returns at once.
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    EXPECT_TRUE(queue->isStopped());
    TaskFunction refused = trackedTask(std::make_shared<Tally>());
    // A stopped queue does not move from the task, so `refused` still holds it.
    queue->enqueueTask("late", std::move(refused), QueuePosition::Back, 0);
    // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
    EXPECT_TRUE(refused) << "a stopped queue leaves the task with the caller";
    // The refused task is not added, so the count stays at 2.
    EXPECT_EQ(queue->pendingTaskCount(), 2u);

    // Destroying the queue destroys the two kept tasks and the stored request unrun. The tag-1
    // task was destroyed earlier by `removeTasks`, so each tally shows one destruction.
    queue.reset();
    for (auto& tally : tallies) {
        EXPECT_EQ(tally->runs.load(), 0);
        EXPECT_EQ(tally->destroyed.load(), 1);
    }
    EXPECT_EQ(*callbackState, 0);
    EXPECT_EQ(callbackState.use_count(), 1) << "the never-run suspend request must be released with the queue";
}

// ---------------------------------------------------------------------------------------------
// The initialiser phase

TEST(AsyncQueue, InitialisingQueueHoldsOrdinaryTasksWhileInitialiserTasksRun) {
    QueueLog log;
    auto queue = makeQueue(THREAD_POOL_STATE::INITIALISING, "Init", false, false);
    RunOrder order;
    // A, B and Z are ordinary tasks, which the initialising queue holds. Z goes to the front of
    // the held ones.
    post(*queue, "A", order.recorder("A"));
    post(*queue, "B", order.recorder("B"));
    post(*queue, "Z", order.recorder("Z"), QueuePosition::Front);
    Latch initialised;
    postInitialiser(*queue, "I1", order.recorder("I1"));
    postInitialiser(*queue, "I2", [&] {
        order.add("I2");
        initialised.open();
    });
    ASSERT_TRUE(initialised.wait());
    std::this_thread::sleep_for(20ms);  // a chance for a held task to run by mistake
    EXPECT_EQ(order.names(), (std::vector<std::string>{"I1", "I2"}));
    EXPECT_EQ(queue->pendingTaskCount(), 3u) << "held tasks count as pending";
    EXPECT_TRUE(queue->hasPendingTasks());

    // The hand-over releases the held tasks in their held order: Z, A, B.
    queue->markInitialised();
    // Polled for all five names with nothing posted in between, so the release cannot depend on a
    // later post waking the worker.
    ASSERT_TRUE(eventually([&] { return order.names().size() == 5; }))
        << "the held tasks must be released without any further post";
    Latch ranAfter;
    post(*queue, "C", [&] {
        order.add("C");
        ranAfter.open();
    });
    ASSERT_TRUE(ranAfter.wait());
    EXPECT_EQ(order.names(), (std::vector<std::string>{"I1", "I2", "Z", "A", "B", "C"}));

    QueueLog::settle();
    // The change of state is logged once. Neither of the lines about delaying may appear.
    expectLines(log, {"Threadpool state is now running, name: Init", "Info", 261, "AsyncQueue", "_swapQueues"});
    EXPECT_TRUE(log.containing("Thread pool not in processing state").empty());
    EXPECT_TRUE(log.containing("delaying queue swap").empty());
}

TEST(AsyncQueue, HeldTasksWaitUntilEveryInitialiserTaskQueuedAroundTheHandOverHasRun) {
    auto queue = makeQueue(THREAD_POOL_STATE::INITIALISING, "Init2", false, false);
    RunOrder order;
    WorkerGate gate;
    // The gated first initialiser keeps the worker busy while the posts and the hand-over below
    // happen.
    queue->enqueueTask("I1", gate.task(), QueuePosition::Back, 0, true);
    ASSERT_TRUE(gate.waitEntered());

    post(*queue, "A", order.recorder("A"));
    postInitialiser(*queue, "I2", order.recorder("I2"));
    // The hand-over happens while I1 still runs, between the posts of the held task A and the
    // initialiser I2.
    queue->markInitialised();
    post(*queue, "B", order.recorder("B"));
    postInitialiser(*queue, "I3", order.recorder("I3"));

    auto ranLast = std::make_shared<Latch>();
    // `order` is captured by value and shares the original's record.
    post(*queue, "C", [ranLast, order] {
        order.add("C");
        ranLast->open();
    });

    gate.release();
    ASSERT_TRUE(ranLast->wait());
    // Both initialisers, including I3 posted after the hand-over, run before A. B and C, posted
    // after the hand-over, still come after A. I1 is gated and not recorded.
    EXPECT_EQ(order.names(), (std::vector<std::string>{"I2", "I3", "A", "B", "C"}));
}

TEST(AsyncQueue, MarkInitialisedChangesNothingOutsideTheInitialisingState) {
    QueueLog log;
    auto running = makeQueue("Running", false);
    // On a running queue, `markInitialised` has no effect and draining still works.
    running->markInitialised();
    ASSERT_TRUE(drain(*running));

    auto stopped = makeQueue(THREAD_POOL_STATE::INITIALISING, "Stopped", false, false);
    ASSERT_TRUE(finishesWithin([stopped] { stopped->stop(); }));
    // Called after stop, it must neither restart the queue nor log a change of state.
    stopped->markInitialised();
    EXPECT_TRUE(stopped->isStopped()) << "a stopped queue must not be brought back to life";
    TaskFunction late = makeTask([] {});
    stopped->enqueueTask("late", std::move(late), QueuePosition::Back, 0);
    // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
    EXPECT_TRUE(late);

    QueueLog::settle();
    EXPECT_TRUE(log.containing("Threadpool state is now").empty());
}

TEST(AsyncQueue, InInitialisingStateRemoveTasksSearchesHeldTasksOnlyAndClearTasksEmptiesBoth) {
    // Built without a worker thread, so nothing runs and the deques can be inspected as they are.
    AsyncQueue queue(THREAD_POOL_STATE::INITIALISING, "HeldOnly", true, false);
    auto held3 = std::make_shared<Tally>();
    auto held4 = std::make_shared<Tally>();
    auto initialiser3 = std::make_shared<Tally>();
    queue.enqueueTask("held3", trackedTask(held3), QueuePosition::Back, 3);
    queue.enqueueTask("held4", trackedTask(held4), QueuePosition::Back, 4);
    queue.enqueueTask("init3", trackedTask(initialiser3), QueuePosition::Back, 3, true);
    EXPECT_EQ(queue.pendingTaskCount(), 3u);

    // While ordinary tasks are held, removal searches only the held tasks. held3 goes and init3
    // stays, so the count falls from 3 to 2.
    queue.removeTasks(3);
    EXPECT_EQ(queue.pendingTaskCount(), 2u);
    EXPECT_EQ(held3->destroyedUnrun.load(), 1);
    EXPECT_EQ(initialiser3->destroyed.load(), 0) << "the initialiser deque is not searched while tasks are held";

    // Clear empties both deques: held4 and init3 are destroyed unrun.
    queue.clearTasks();
    EXPECT_EQ(queue.pendingTaskCount(), 0u);
    EXPECT_FALSE(queue.hasPendingTasks());
    EXPECT_EQ(held4->destroyedUnrun.load(), 1);
    EXPECT_EQ(initialiser3->destroyedUnrun.load(), 1);
}

TEST(AsyncQueue, StoppingAnInitialisingQueueNeverRunsItsHeldTasksAndDestroysThem) {
    auto queue = makeQueue(THREAD_POOL_STATE::INITIALISING, "HeldStop", false, false);
    auto heldA = std::make_shared<Tally>();
    auto heldB = std::make_shared<Tally>();
    auto initialiser = std::make_shared<Tally>();
    queue->enqueueTask("A", trackedTask(heldA), QueuePosition::Back, 0);
    queue->enqueueTask("B", trackedTask(heldB), QueuePosition::Front, 0);
    // The only initialiser. It runs before stop returns.
    queue->enqueueTask("I", trackedTask(initialiser), QueuePosition::Back, 0, true);

    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    EXPECT_TRUE(queue->isStopped());
    EXPECT_EQ(initialiser->runs.load(), 1) << "initialiser tasks already queued still run";

    // The held tasks are checked only after destruction: by then they have been destroyed and none
    // of them ran.
    queue.reset();
    for (const auto& tally : {heldA, heldB}) {
        EXPECT_EQ(tally->runs.load(), 0);
        EXPECT_EQ(tally->destroyedUnrun.load(), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Factory

// Puts the process-wide factory back whatever a test did to it.
class FactoryRestorer {
public:
    // Copies the factory at construction and writes it back in the destructor, so an assertion
    // that ends a test early still restores it.
    FactoryRestorer() : mSaved(sAsyncQueueFactory) {}
    ~FactoryRestorer() { sAsyncQueueFactory = mSaved; }
    FactoryRestorer(const FactoryRestorer&) = delete;
    FactoryRestorer& operator=(const FactoryRestorer&) = delete;

private:
    AsyncQueueFactory mSaved;
};

// Runs one task on `queue` and returns what it saw of its thread's names.
SeenNames namesInATask(IAsyncQueue& queue, const std::string& taskName) {
    // Uses `EXPECT` rather than `ASSERT` because gtest's `ASSERT` macros can only be used in
    // functions returning void.
    SeenNames seen;
    Latch ran;
    post(queue, taskName, [&] {
        seen = seeNames();
        ran.open();
    });
    EXPECT_TRUE(ran.wait());
    return seen;
}

TEST(AsyncQueueFactory, CreateAsyncQueueMakesARunningQueueNamedAfterItsName) {
    // Built directly, not through the process-wide factory. The flag is false, so the kernel name
    // is the bare queue name.
    std::shared_ptr<IAsyncQueue> queue = createAsyncQueue("Fq", false);
    ASSERT_NE(queue, nullptr);
    EXPECT_FALSE(queue->isStopped());
    const SeenNames seen = namesInATask(*queue, "probe");
    EXPECT_EQ(seen.full, "AsyncQueue::Fq[probe]");
    EXPECT_EQ(seen.kernel, "AsyncQueue::Fq");
}

TEST(AsyncQueueFactory, MakeAsyncQueueBuildsThroughTheProcessWideFactory) {
    FactoryRestorer restore;
    std::shared_ptr<IAsyncQueue> byDefault = makeAsyncQueue("Dflt", false);
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(namesInATask(*byDefault, "probe").full, "AsyncQueue::Dflt[probe]");

    std::string seenName;
    bool seenFlag = false;
    // The replacement records its arguments and appends "X" to the name, so the created queue's
    // thread name shows that it came from this factory.
    sAsyncQueueFactory = [&](const std::string& name, bool flag) {
        seenName = name;
        seenFlag = flag;
        return createAsyncQueue(name + "X", flag);
    };
    std::shared_ptr<IAsyncQueue> replaced = makeAsyncQueue("Made", true);
    EXPECT_EQ(seenName, "Made");
    EXPECT_TRUE(seenFlag);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(namesInATask(*replaced, "probe").full, "AsyncQueue::MadeX[probe]");
}

TEST(AsyncQueueFactory, MakeAsyncQueueWithAnEmptyFactoryThrowsBadFunctionCall) {
    FactoryRestorer restore;
    sAsyncQueueFactory = nullptr;
    // Calling an empty `std::function` throws `std::bad_function_call`, and `makeAsyncQueue` lets
    // it through.
    EXPECT_THROW(makeAsyncQueue("Empty", false), std::bad_function_call);
}

// ---------------------------------------------------------------------------------------------
// Failing tasks

enum class Failure { StdException, OtherThrow, QueueDestroyed, EmptyTask };

struct FailureCase {
    const char* label;
    Failure failure;
    ExpectedLine expected;
};

void PrintTo(const FailureCase& value, std::ostream* out) {
    *out << value.label;
}

// The tag the queue puts before its own failure lines, here for a queue named Fail.
const std::string kFailPrefix = "AsyncQueue[Fail] ";

class FailingTask : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingTask, IsReportedOnceWithItsTextAndTheNextTaskStillRuns) {
    const FailureCase& param = GetParam();
    QueueLog log;
    // Collects assertion reports. Only the EmptyTask case produces any.
    AssertCapture asserts;
    auto queue = makeQueue("Fail", false);

    // Builds the failing task for the case. EmptyTask leaves `task` default-constructed, and so
    // empty.
    auto postFailing = [&] {
        TaskFunction task;
        switch (param.failure) {
            case Failure::StdException: task = [] { throw std::runtime_error("disk full"); }; break;
            case Failure::OtherThrow: task = [] { throw 42; }; break;
            case Failure::QueueDestroyed: task = [] { throw AsyncQueueDestroyedException("owner gone"); }; break;
            case Failure::EmptyTask: break;
        }
        queue->enqueueTask("failing job", std::move(task), QueuePosition::Back, 0);
    };

    postFailing();
    // Draining completes only if the worker takes a task after the failing one.
    ASSERT_TRUE(drain(*queue)) << "the task behind a failing one must still run";
    QueueLog::settle();
    expectLines(log, param.expected, 1);
    // One line tagged with the queue means the failure produced no second report.
    EXPECT_EQ(log.containing("AsyncQueue[Fail]").size(), 1u);
    EXPECT_FALSE(queue->isStopped());

    // Each failing task is reported, not only the first; also one posted by the worker thread that
    // has just reported a failure.
    auto secondDone = std::make_shared<Latch>();
    // Runs on the worker, so the second failing task is posted by the thread that has just
    // reported the first. `postFailing` is captured by reference and outlives the test's waits.
    post(*queue, "poster", [&postFailing, &queue, secondDone] {
        postFailing();
        post(*queue, "after", [secondDone] { secondDone->open(); });
    });
    ASSERT_TRUE(secondDone->wait());
    QueueLog::settle();
    expectLines(log, param.expected, 2);

    const auto reports = asserts.reports();
    // An empty task trips an assertion each time it is called, so two runs give two reports.
    if (param.failure == Failure::EmptyTask) {
        ASSERT_EQ(reports.size(), 2u);
        const std::string prefix =
            "TaskFunction called when empty, it's either been moved or default initialized. Called from File: "
            "AsyncQueue/AsyncQueue Line: ";
        EXPECT_EQ(reports[0].message.substr(0, prefix.size()), prefix);
        // `std::min` keeps the start inside the message: `substr` throws `std::out_of_range` when
        // the start is past the end. The rest of the message must be digits only.
        const std::string line = reports[0].message.substr(std::min(prefix.size(), reports[0].message.size()));
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << reports[0].message;
        EXPECT_EQ(reports[0].function, "operator()");
        EXPECT_EQ(reports[0].expression, "mTask");
    } else {
        EXPECT_TRUE(reports.empty());
    }
}

// The EmptyTask text is built from `bad_function_call().what()` because that text comes from the
// standard library, so the expectation follows whatever that library reports.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingTask,
    ::testing::Values(
        FailureCase{"StdException",
                    Failure::StdException,
                    {kFailPrefix + "Encountered an exception while running a task: disk full with a task name of "
                                   "failing job",
                     "Error", 216, "AsyncQueue.cpp", "doWork"}},
        FailureCase{"OtherThrow",
                    Failure::OtherThrow,
                    {kFailPrefix + "Encountered a generic exception while running task failing job", "Error", 220,
                     "AsyncQueue.cpp", "doWork"}},
        FailureCase{"QueueDestroyed",
                    Failure::QueueDestroyed,
                    {kFailPrefix + "Destructed running taskfailing job", "Warn", 211, "AsyncQueue.cpp", "doWork"}},
        FailureCase{"EmptyTask",
                    Failure::EmptyTask,
                    {kFailPrefix + "Encountered an exception while running a task: " +
                         std::string(std::bad_function_call().what()) + " with a task name of failing job",
                     "Error", 216, "AsyncQueue.cpp", "doWork"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// The report of a failing task is itself a log record; with a sink that throws on every record, that
// record fails in turn. The queue must not report that second failure, or it would report for ever.
TEST(AsyncQueueFailureReports, ASinkThatThrowsOnEveryRecordGetsEachFailureReportedOnceAndNoMore) {
    // The sinks are registered in this order. `before` sees every record, and `after` sits behind
    // the sink that throws.
    auto before = std::make_shared<testsupport::RecordingSink>();
    auto throwing = std::make_shared<testsupport::ThrowingSink>();
    auto after = std::make_shared<testsupport::RecordingSink>();
    RootLoggerWrapper::registerLogger(before);
    RootLoggerWrapper::registerLogger(throwing);
    RootLoggerWrapper::registerLogger(after);
    RootLoggerWrapper::flush();

    // The report made when the logger's own queue, named RootLogger, fails to run a doLog task.
    const std::string report =
        "AsyncQueue[RootLogger] Encountered an exception while running a task: sink failure with a task name of doLog";
    // Counts exact matches, so unrelated records do not affect the result.
    auto reportsSeen = [&] {
        int count = 0;
        for (const auto& message : before->messages()) {
            count += message == report ? 1 : 0;
        }
        return count;
    };

    RootLoggerWrapper::logMessage("first record", RootLoggerLevel::Info, 10, "client.cpp", "run", "");
    ASSERT_TRUE(before->waitForMessage(report));
    RootLoggerWrapper::flush();
    // Flushing, pausing and flushing again gives a report-of-a-report loop time to show before
    // counting.
    std::this_thread::sleep_for(50ms);  // a chance for a report loop to show
    RootLoggerWrapper::flush();
    EXPECT_EQ(reportsSeen(), 1);
    // The first throw is on the record and the second on the report of that failure. A third would
    // mean the second failure was reported too.
    EXPECT_EQ(throwing->thrown(), 2) << "the record, then the report of its failure; nothing after that";

    RootLoggerWrapper::logMessage("second record", RootLoggerLevel::Info, 11, "client.cpp", "run", "");
    // Waits until two exact reports are present, one for each failing record.
    ASSERT_TRUE(before->waitFor([&](const std::vector<testsupport::RecordingSink::Entry>& entries) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const auto& entry) { return entry.record.mMessage == report; }) == 2;
    }));
    RootLoggerWrapper::flush();
    std::this_thread::sleep_for(50ms);
    RootLoggerWrapper::flush();
    EXPECT_EQ(reportsSeen(), 2) << "a later failing record is reported again";
    EXPECT_EQ(throwing->thrown(), 4);
    // The throwing sink stops each record before it reaches a sink registered after it.
    EXPECT_EQ(after->size(), 0u) << "a sink behind the throwing one gets nothing";

    const auto messages = before->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "first record"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "second record"), 1);

    // Unregistering all three leaves the shared logger as it was for the tests that follow.
    RootLoggerWrapper::unregisterLogger(throwing);
    RootLoggerWrapper::unregisterLogger(after);
    RootLoggerWrapper::unregisterLogger(before);
    RootLoggerWrapper::flush();
}

// The queue's lines are made only at levels the shared logger takes.
TEST(AsyncQueueSelfLogging, LinesBelowTheSharedLoggersLevelAreNotMade) {
    QueueLog log;
    const auto previous = RootLoggerWrapper::getLogLevel();
    // Error level hides the queue's Info and Warn lines. The previous level is restored after the
    // queue has settled.
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error);
    auto queue = makeQueue("Quiet", false);

    auto called = std::make_shared<Latch>();
    queue->suspendProcessingWhenFinished([called] { called->open(); });
    ASSERT_TRUE(called->wait());
    queue->resumeProcessing();
    post(*queue, "gone", [] { throw AsyncQueueDestroyedException("gone"); });
    post(*queue, "failing", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(drain(*queue));
    // The second stop exercises the Warn line for a stop on a stopped queue, which the threshold
    // must filter out.
    ASSERT_TRUE(finishesWithin([queue] {
        queue->stop();
        queue->stop();
    }));
    QueueLog::settle();
    RootLoggerWrapper::setLogLevel(previous);

    std::vector<std::string> queueLines;
    for (const auto& message : log.sink().messages()) {
        // Keeps only this queue's lines, found by its name.
        if (message.find("Quiet") != std::string::npos) {
            queueLines.push_back(message);
        }
    }
    EXPECT_EQ(queueLines, (std::vector<std::string>{
                              "AsyncQueue[Quiet] Encountered an exception while running a task: boom with a task "
                              "name of failing"}))
        << "only the Error line passes an Error threshold";
}

// When the queue is the one the shared logger runs on, each of its lines is a task posted to itself.
// A line made while the queue's lock is held would deadlock on that lock.
TEST(AsyncQueueSelfLogging, AQueueServingTheSharedLoggerReportsItsOwnEventsWithoutDeadlock) {
    auto host = makeQueue("Host", false);
    // Posting to a queue makes its doLog task name the thread after that queue.
    RootLoggerWrapper::sharedInstance(host);  // takes effect only as the process's first facade call
    auto sink = std::make_shared<testsupport::RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    RootLoggerWrapper::logMessage("probe", RootLoggerLevel::Info, 1, "client.cpp", "run", "");
    ASSERT_TRUE(sink->waitForMessage("probe"));
    // The probe's thread name shows whether the logger really runs on `host`; if it does not, the
    // case cannot be tested in this process.
    if (sink->entries().front().threadName != "AsyncQueue::Host[doLog]") {
        RootLoggerWrapper::unregisterLogger(sink);
        RootLoggerWrapper::flush();
        GTEST_SKIP() << "the shared logger already runs on another queue; this case needs a process of its own";
    }

    // After a call that did not return, the queue's lock may be held for good: touch the queue no more.
    auto giveUp = [](const char* what) {
        return std::string("the queue deadlocked while reporting to the logger that runs on it: ") + what;
    };
    auto called = std::make_shared<Latch>();
    // The call and the callback are each bounded, so a deadlock fails the test instead of hanging
    // it.
    if (!finishesWithin([host, called] { host->suspendProcessingWhenFinished([called] { called->open(); }); }) ||
        !called->wait()) {
        FAIL() << giveUp("suspend");
    }
    if (!finishesWithin([host] { host->resumeProcessing(); })) {
        FAIL() << giveUp("resume");
    }
    post(*host, "failing", [] { throw std::runtime_error("boom"); });

    // Each of these is a line the queue makes about itself, delivered by a task posted to the same
    // queue.
    for (const std::string text :
         {"Entering, asking the threadpool to suspend: Host, queue size: ",
          "mTransitionFunc is not nil, so we are ready to suspend/resume and notify callback: Host",
          "Entering, asking the threadpool to resume: Host, queue size: ",
          "AsyncQueue[Host] Encountered an exception while running a task: boom with a task name of failing"}) {
        EXPECT_TRUE(sink->waitForMessage(text)) << text;
    }
    // Stopping twice also makes the "already stopped" line while the logger still runs on this
    // queue.
    if (!finishesWithin([host] {
            host->stop();
            host->stop();
        })) {
        FAIL() << giveUp("stop");
    }
    EXPECT_TRUE(host->isStopped());
}

// ---------------------------------------------------------------------------------------------
// Stop and destruction

enum class Ending { Stop, LastOwnerReleased };

void PrintTo(Ending value, std::ostream* out) {
    *out << (value == Ending::Stop ? "Stop" : "LastOwnerReleased");
}

class EndingAQueue : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingAQueue, RunsTheQueuedTasksInOrderBeforeItReturns) {
    // Both endings are checked the same way: the queued tasks must have run, in order, by the time
    // the ending returns.
    auto queue = makeQueue("Drain", false);
    RunOrder order;
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());
    for (const char* name : {"t1", "t2", "t3"}) {
        post(*queue, name, order.recorder(name));
    }

    // Used only while the ending waits for the gate below, so the queue is still whole.
    AsyncQueue* raw = queue.get();
    // Holds the run order as it was at the moment the ending returned, not as it is later.
    auto seenWhenEnded = std::make_shared<std::vector<std::string>>();
    std::future<void> ended;
    if (GetParam() == Ending::Stop) {
        ended = runDetached([queue, order, seenWhenEnded] {
            queue->stop();
            *seenWhenEnded = order.names();
        });
    } else {
        // The detached thread becomes the last owner, and `queue` is left empty.
        std::shared_ptr<AsyncQueue> last = std::move(queue);
        ended = runDetached([last = std::move(last), order, seenWhenEnded]() mutable {
            last.reset();
            *seenWhenEnded = order.names();
        });
    }
    // The ending is known to have begun while t1, t2 and t3 were still queued, before the worker
    // is let go.
    ASSERT_TRUE(waitUntilRefusing(*raw)) << "the queue never started to stop";
    gate.release();
    ASSERT_TRUE(isReady(ended)) << "ending the queue did not return";
    EXPECT_EQ(*seenWhenEnded, (std::vector<std::string>{"t1", "t2", "t3"}));

    if (queue) {  // empty when the ending destroyed the queue
        // NOLINTNEXTLINE(bugprone-use-after-move): non-empty only when this ending kept it
        EXPECT_TRUE(queue->isStopped());
        // After stop the thread id is empty, so no thread counts as the worker.
        EXPECT_EQ(queue->getThreadId(), std::thread::id());
        EXPECT_FALSE(queue->isWorkerThread());
        EXPECT_EQ(queue->pendingTaskCount(), 0u);

        auto tally = std::make_shared<Tally>();
        TaskFunction late = trackedTask(tally);
        queue->enqueueTask("late", std::move(late), QueuePosition::Back, 0);
        // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
        EXPECT_TRUE(late) << "a stopped queue leaves the task with the caller";
        EXPECT_EQ(queue->pendingTaskCount(), 0u);
        // A `TaskFunction` is called with a source location. The refused task still runs, so the
        // queue left it intact.
        late(tavrin::source::location::current("test", __LINE__, "test"));
        EXPECT_EQ(tally->runs.load(), 1) << "the refused task is intact";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingAQueue, ::testing::Values(Ending::Stop, Ending::LastOwnerReleased),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::Stop ? std::string("Stop") : std::string("LastOwnerReleased");
                         });

// The Warn line for a stop on a queue that is already exiting or stopped.
const ExpectedLine kAlreadyStopping = {"AsyncQueue[Twice] is already exiting or stopped, ignoring stop request", "Warn",
                                       118, "AsyncQueue", "stop"};

TEST(AsyncQueueStop, ASecondStopLogsThatTheQueueIsAlreadyStoppingAndChangesNothing) {
    QueueLog log;
    auto queue = makeQueue("Twice", false);
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    EXPECT_TRUE(queue->isStopped());
    QueueLog::settle();
    // A first stop that succeeds is silent.
    EXPECT_TRUE(log.containing("AsyncQueue[Twice]").empty()) << "the first stop logs nothing";

    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    EXPECT_TRUE(queue->isStopped());
    QueueLog::settle();
    expectLines(log, kAlreadyStopping, 1);

    // Destruction stops the queue once more.
    queue.reset();
    QueueLog::settle();
    // The second line comes from destruction, which calls stop on the already stopped queue.
    expectLines(log, kAlreadyStopping, 2);
}

TEST(AsyncQueueStop, AStopWhileAnotherStopWaitsReturnsAtOnceWithoutWaitingForTheWorker) {
    QueueLog log;
    auto queue = makeQueue("Twice", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    std::future<void> firstStop = runDetached([queue] { queue->stop(); });
    ASSERT_TRUE(waitUntilRefusing(*queue));
    // The second stop finds the first under way and returns without waiting for the gated worker,
    // logging one Warn line.
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); })) << "the second stop waited for the worker";
    // The first stop cannot finish while the gate holds the worker.
    EXPECT_FALSE(queue->isStopped()) << "the worker is still held, so the first stop has not finished";
    QueueLog::settle();
    expectLines(log, kAlreadyStopping, 1);

    gate.release();
    ASSERT_TRUE(isReady(firstStop));
    EXPECT_TRUE(queue->isStopped());
}

TEST(AsyncQueueStop, StopInsideATaskReturnsAtOnceAndTheWorkerFinishesTheQueueDetached) {
    auto queue = makeQueue("Dq", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    // The defaults are the opposite of the expected values, so a task that never ran cannot pass.
    struct Seen {
        bool stoppedAfterStop = false;
        std::thread::id idAfterStop{};
        bool workerAfterStop = true;
        SeenNames behind;
        bool workerBehind = true;
        std::thread::id ranBehindOn{};
    };
    auto seen = std::make_shared<Seen>();
    RunOrder order;
    // Read before the stop, because after it `getThreadId()` returns the empty id.
    std::thread::id workerId = queue->getThreadId();
    AsyncQueue* raw = queue.get();
    post(*queue, "stopper", [seen, raw] {
        // A stop on the worker thread returns at once. The queue is already marked stopped and no
        // thread counts as its worker.
        raw->stop();
        seen->stoppedAfterStop = raw->isStopped();
        seen->idAfterStop = raw->getThreadId();
        seen->workerAfterStop = raw->isWorkerThread();
    });
    post(*queue, "behind1", [seen, raw, order] {
        seen->behind = seeNames();
        seen->workerBehind = raw->isWorkerThread();
        seen->ranBehindOn = std::this_thread::get_id();
        order.add("behind1");
    });
    auto done = std::make_shared<Latch>();
    post(*queue, "behind2", [done, order] {
        order.add("behind2");
        done->open();
    });

    gate.release();
    ASSERT_TRUE(done->wait()) << "tasks queued behind the stopping task must still run";
    EXPECT_TRUE(seen->stoppedAfterStop);
    EXPECT_EQ(seen->idAfterStop, std::thread::id());
    EXPECT_FALSE(seen->workerAfterStop);
    EXPECT_EQ(order.names(), (std::vector<std::string>{"behind1", "behind2"}));
    // The tasks behind the stopper run on the thread that was the worker, although it no longer
    // counts as one.
    EXPECT_EQ(seen->ranBehindOn, workerId) << "the same thread finishes the queue";
    EXPECT_FALSE(seen->workerBehind) << "after stop no thread counts as the worker";
    EXPECT_EQ(seen->behind.full, "AsyncQueue::Dq[behind1]");
    // While it finishes the queue, the thread's kernel name carries the "Detached::" prefix, cut
    // like any other long name.
    EXPECT_EQ(seen->behind.kernel, kernelCut("Detached::AsyncQueue::Dq"));

    EXPECT_TRUE(queue->isStopped());
    TaskFunction late = makeTask([] {});
    queue->enqueueTask("late", std::move(late), QueuePosition::Back, 0);
    // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
    EXPECT_TRUE(late);
}

TEST(AsyncQueueStop, ReleasingTheLastOwnerInsideItsOwnTaskLetsTheWorkerFinishTheQueue) {
    // The outer `shared_ptr` lets a task reset the only owning pointer while the test still
    // reaches the holder.
    auto owner = std::make_shared<std::shared_ptr<IAsyncQueue>>(createAsyncQueue("Owner", false));
    WorkerGate gate;
    gate.enqueue(**owner);
    ASSERT_TRUE(gate.waitEntered());

    auto tally = std::make_shared<Tally>();
    auto seen = std::make_shared<SeenNames>();
    // Resetting here releases the last owner on the worker, inside the queue's own task.
    post(**owner, "release", [owner] { owner->reset(); });
    (*owner)->enqueueTask("behind", trackedTask(tally, [seen] { *seen = seeNames(); }), QueuePosition::Back, 0);

    gate.release();
    ASSERT_TRUE(eventually([&] { return tally->destroyed.load() == 1; }))
        << "the task behind the one that destroyed the queue must still run";
    EXPECT_EQ(tally->runs.load(), 1);
    // The task behind runs on the detached thread, named with the "Detached::" prefix.
    EXPECT_EQ(seen->kernel, kernelCut("Detached::AsyncQueue::Owner"));
    // The holder is empty, so the queue was destroyed by its own task.
    EXPECT_EQ(*owner, nullptr);
}

}  // namespace
