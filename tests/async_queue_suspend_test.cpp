// Suspend and resume of the task queue: when the suspension takes effect, what happens to pending
// and replaced requests, a throwing or empty callback, the lines the queue logs about it, and how a
// suspended queue or a pending request meets stop.

#include "AsyncQueue/AsyncQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"

namespace {

using namespace testsupport;

// Gives a task that should stay queued a chance to run by mistake. Not a synchronisation: the
// tests pass without it, they only catch less.
void chanceToMisbehave() {
    // The pause is a fixed 30 ms. No result depends on its length; a longer pause only gives a
    // wrongly released task more time to show itself.
    std::this_thread::sleep_for(30ms);
}

// What a suspend callback saw when it ran.
struct CallbackView {
    // Opened by the callback as its last step, so the test thread waits on this latch instead of
    // polling the other fields.
    Latch called;
    // Atomic because the worker increments it while the test thread reads it. A replaced or
    // cancelled request must leave it at 0.
    std::atomic<int> calls{0};
    // This field and the three after it are written by the callback before it opens `called`, and
    // the test reads them only after `called.wait()` returns.
    std::thread::id thread{};
    std::string threadName;
    std::size_t pendingTasks = 0;
    bool gateFinished = false;
};

// The gate holds "job" on the worker while A and B queue behind it, so the suspend request arrives
// with a task running and two waiting.
TEST(AsyncQueueSuspend, SuspendWhileATaskRunsTakesEffectAfterItAndKeepsTheQueuedTasks) {
    QueueLog log;
    auto queue = makeQueue("Susp", false);
    RunOrder order;
    WorkerGate gate;
    gate.enqueue(*queue, "job");
    ASSERT_TRUE(gate.waitEntered());
    post(*queue, "A", order.recorder("A"));
    post(*queue, "B", order.recorder("B"));

    auto view = std::make_shared<CallbackView>();
    // A raw pointer is captured because a copy of the owning pointer inside the stored callback
    // would make the queue hold a reference to itself.
    AsyncQueue* raw = queue.get();
    const bool result = queue->suspendProcessingWhenFinished([view, raw, &gate] {
        view->thread = std::this_thread::get_id();
        view->threadName = ThreadUtilities::getThreadName();
        // The callback may call into the queue it suspends. The expected 2 is A and B, still
        // queued and not yet taken.
        view->pendingTasks = raw->pendingTaskCount();
        view->gateFinished = gate.finished();
        ++view->calls;
        view->called.open();
    });
    // With "job" still running, the request returns false instead of blocking until the suspension
    // takes effect.
    EXPECT_FALSE(result);
    EXPECT_FALSE(view->called.isOpen()) << "the request must not wait for the running task";

    gate.release();
    ASSERT_TRUE(view->called.wait());
    EXPECT_EQ(view->thread, queue->getThreadId());
    // While the callback runs, the worker thread is named after the queue with the transition
    // shown where a task name would be.
    EXPECT_EQ(view->threadName, "AsyncQueue::Susp[Suspension]");
    EXPECT_TRUE(view->gateFinished) << "the callback runs once the running task has returned";
    EXPECT_EQ(view->pendingTasks, 2u);

    chanceToMisbehave();
    EXPECT_TRUE(order.names().empty()) << "a suspended queue takes no task";
    EXPECT_EQ(queue->pendingTaskCount(), 2u);

    // Resume must release A and B in their queued order, and the callback must not run a second
    // time.
    queue->resumeProcessing();
    ASSERT_TRUE(drain(*queue));
    EXPECT_EQ(order.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(view->calls.load(), 1);

    // The suspend line reports two queued tasks and "job" as running. The resume line reports an
    // empty current task because the suspended worker runs nothing. The transition line appears
    // twice: once for suspend and once for resume.
    QueueLog::settle();
    expectLines(log, {"Entering, asking the threadpool to suspend: Susp, queue size: 2, current task: job", "Info", 382,
                      "AsyncQueue", "suspendProcessingWhenFinished"});
    expectLines(log, {"Entering, asking the threadpool to resume: Susp, queue size: 2, current task: ", "Info", 399,
                      "AsyncQueue", "resumeProcessing"});
    expectLines(log,
                {"mTransitionFunc is not nil, so we are ready to suspend/resume and notify callback: Susp", "Info", 161,
                 "AsyncQueue.cpp", "doWork"},
                2);
}

TEST(AsyncQueueSuspend, SuspendOnAnIdleWorkerRunsTheCallbackAndHoldsLaterTasksUntilResume) {
    auto queue = makeQueue("Idle", false);
    // Draining first makes sure the worker is idle, so the callback runs with no task to wait for.
    ASSERT_TRUE(drain(*queue));
    auto called = std::make_shared<Latch>();
    queue->suspendProcessingWhenFinished([called] { called->open(); });
    ASSERT_TRUE(called->wait());

    auto ran = std::make_shared<Latch>();
    post(*queue, "later", [ran] { ran->open(); });
    chanceToMisbehave();
    EXPECT_FALSE(ran->isOpen());
    // A task posted to a suspended queue is counted as pending although it is held.
    EXPECT_EQ(queue->pendingTaskCount(), 1u);

    queue->resumeProcessing();
    EXPECT_TRUE(ran->wait());
}

TEST(AsyncQueueSuspend, SuspendRequestedInsideATaskTakesEffectBeforeTheNextTask) {
    auto queue = makeQueue("Inside", false);
    RunOrder order;
    auto called = std::make_shared<Latch>();
    AsyncQueue* raw = queue.get();
    // `order` is captured by value, yet its adds show up through the original `order`, so copies
    // of a RunOrder share one record.
    post(*queue, "first", [raw, order, called] {
        order.add("first");
        raw->suspendProcessingWhenFinished([order, called] {
            order.add("callback");
            called->open();
        });
    });
    post(*queue, "second", order.recorder("second"));
    // Once "first" returns, the callback runs before "second" is taken, which gives the order
    // first, callback.
    ASSERT_TRUE(called->wait());
    chanceToMisbehave();
    EXPECT_EQ(order.names(), (std::vector<std::string>{"first", "callback"}));

    queue->resumeProcessing();
    ASSERT_TRUE(drain(*queue));
    EXPECT_EQ(order.names(), (std::vector<std::string>{"first", "callback", "second"}));
}

TEST(AsyncQueueSuspend, OfTwoPendingSuspendsOnlyTheSecondCallbackIsCalled) {
    auto queue = makeQueue("TwoSusp", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    auto first = std::make_shared<CallbackView>();
    auto second = std::make_shared<CallbackView>();
    queue->suspendProcessingWhenFinished([first] {
        ++first->calls;
        first->called.open();
    });
    queue->suspendProcessingWhenFinished([second] {
        ++second->calls;
        second->called.open();
    });
    // A count of 1 means the replaced callback, and its captured copy of `first`, was destroyed
    // before the second call returned.
    EXPECT_EQ(first.use_count(), 1) << "the replaced request is destroyed when it is replaced";

    gate.release();
    ASSERT_TRUE(second->called.wait());
    EXPECT_EQ(first->calls.load(), 0);
    EXPECT_EQ(second->calls.load(), 1);

    queue->resumeProcessing();
    EXPECT_TRUE(drain(*queue));
}

TEST(AsyncQueueSuspend, ResumeBeforeAPendingSuspendRanCancelsIt) {
    auto queue = makeQueue("Cancel", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    auto view = std::make_shared<CallbackView>();
    // The request is stored while the gated task runs and is cancelled by the resume before the
    // worker reaches it.
    queue->suspendProcessingWhenFinished([view] { ++view->calls; });
    queue->resumeProcessing();
    // The cancelled request is destroyed inside resumeProcessing, so nothing of it is left to run
    // later.
    EXPECT_EQ(view.use_count(), 1) << "the cancelled suspend is destroyed unrun";

    auto ran = std::make_shared<Latch>();
    post(*queue, "queued", [ran] { ran->open(); });
    gate.release();
    // If the cancelled suspend had taken effect, "queued" would never run and this wait would time
    // out.
    ASSERT_TRUE(ran->wait()) << "the queue must never stop taking tasks";
    EXPECT_TRUE(drain(*queue));
    EXPECT_EQ(view->calls.load(), 0);
}

TEST(AsyncQueueSuspend, ResumeOnAQueueThatIsNotSuspendedChangesNothingButIsLogged) {
    QueueLog log;
    auto queue = makeQueue("NotSusp", false);
    queue->resumeProcessing();
    // Even with nothing to resume, the worker goes through its transition step and logs it;
    // waiting for that line shows the step has finished.
    ASSERT_TRUE(log.waitForMessage(
        "mTransitionFunc is not nil, so we are ready to suspend/resume and notify callback: NotSusp"));
    EXPECT_TRUE(drain(*queue));
    QueueLog::settle();
    expectLines(log, {"Entering, asking the threadpool to resume: NotSusp, queue size: 0, current task: ", "Info", 399,
                      "AsyncQueue", "resumeProcessing"});
}

// A resume requested from inside the suspend callback is stored while the worker is busy with the
// transition; it must be carried out without waiting for an unrelated wake-up.
TEST(AsyncQueueSuspend, ResumeRequestedInsideTheSuspendCallbackIsCarriedOutPromptly) {
    auto queue = makeQueue("SelfResume", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());

    auto called = std::make_shared<Latch>();
    AsyncQueue* raw = queue.get();
    // The callback runs on the worker in the middle of the transition and stores a resume from
    // there.
    queue->suspendProcessingWhenFinished([raw, called] {
        raw->resumeProcessing();
        called->open();
    });
    auto ran = std::make_shared<Latch>();
    post(*queue, "queued", [ran] { ran->open(); });  // stored before the suspension, so nothing else wakes the worker

    gate.release();
    ASSERT_TRUE(called->wait());
    // Nothing else is posted after the callback, so only a stored resume that the worker picks up
    // itself can let "queued" run.
    EXPECT_TRUE(ran->wait()) << "the resume asked for inside the callback was not carried out";
}

// The same for a request stored by another thread while the callback runs.
TEST(AsyncQueueSuspend, ResumeRequestedWhileTheSuspendCallbackRunsIsCarriedOutPromptly) {
    auto queue = makeQueue("LateResume", false);
    auto inCallback = std::make_shared<Latch>();
    auto resumed = std::make_shared<Latch>();
    queue->suspendProcessingWhenFinished([inCallback, resumed] {
        inCallback->open();
        // Blocking here keeps the worker inside the callback until the test has posted and
        // resumed, so the resume is certain to arrive during the callback.
        resumed->wait();
    });
    ASSERT_TRUE(inCallback->wait());
    auto ran = std::make_shared<Latch>();
    post(*queue, "queued", [ran] { ran->open(); });
    queue->resumeProcessing();
    resumed->open();
    EXPECT_TRUE(ran->wait()) << "the resume stored during the callback was not carried out";
}

// One kind throws a `std::exception` type and the other throws a non-standard value. Each reaches
// a different report in the queue.
enum class CallbackThrow { StdException, OtherThrow };

struct ThrowingCallbackCase {
    const char* label;
    CallbackThrow kind;
    // The single line the queue must log for this kind of throw.
    ExpectedLine expected;
};

// Lets gtest show a case by its label in failure messages instead of as raw bytes.
void PrintTo(const ThrowingCallbackCase& value, std::ostream* out) {
    *out << value.label;
}

class ThrowingSuspendCallback : public ::testing::TestWithParam<ThrowingCallbackCase> {};

TEST_P(ThrowingSuspendCallback, IsReportedAndTheQueueStaysSuspendedUntilResumed) {
    const ThrowingCallbackCase& param = GetParam();
    QueueLog log;
    auto queue = makeQueue("Throw", false);
    auto called = std::make_shared<Latch>();
    const CallbackThrow kind = param.kind;
    queue->suspendProcessingWhenFinished([called, kind] {
        called->open();
        if (kind == CallbackThrow::StdException) {
            throw std::runtime_error("x");
        }
        // Throwing an `int` exercises the path for exceptions that do not derive from
        // `std::exception`.
        throw 5;
    });
    ASSERT_TRUE(called->wait());
    ASSERT_TRUE(log.waitForMessage(param.expected.message));

    auto ran = std::make_shared<Latch>();
    post(*queue, "after", [ran] { ran->open(); });
    chanceToMisbehave();
    // The callback throws after the suspension has taken effect, so the throw does not undo the
    // suspension and "after" stays held.
    EXPECT_FALSE(ran->isOpen()) << "the callback threw after the suspension took effect";

    queue->resumeProcessing();
    EXPECT_TRUE(ran->wait());
    QueueLog::settle();
    expectLines(log, param.expected);
    // Exactly one line is tagged with the queue: the failure is reported once and nothing else is
    // reported as a failure.
    EXPECT_EQ(log.containing("AsyncQueue[Throw]").size(), 1u);
}

// The name generator uses the label, so the instances are named StdException and OtherThrow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowingSuspendCallback,
    ::testing::Values(
        ThrowingCallbackCase{"StdException",
                             CallbackThrow::StdException,
                             {"AsyncQueue[Throw] Encountered an exception while calling suspension lambda: x", "Error",
                              174, "AsyncQueue.cpp", "doWork"}},
        ThrowingCallbackCase{"OtherThrow",
                             CallbackThrow::OtherThrow,
                             {"AsyncQueue[Throw] Encountered a generic exception while calling suspension lambda",
                              "Error", 178, "AsyncQueue.cpp", "doWork"}}),
    [](const ::testing::TestParamInfo<ThrowingCallbackCase>& info) { return std::string(info.param.label); });

TEST(AsyncQueueSuspend, SuspendWithAnEmptyCallbackSuspendsAndCallsNothing) {
    QueueLog log;
    auto queue = makeQueue("NoCb", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());
    // A default-constructed, empty `std::function`, passed as the callback.
    queue->suspendProcessingWhenFinished(std::function<void()>());
    auto ran = std::make_shared<Latch>();
    post(*queue, "after", [ran] { ran->open(); });

    gate.release();
    // Waiting for the gated task and then for the transition line makes sure the suspension has
    // been carried out before `ran` is checked.
    ASSERT_TRUE(gate.waitFinished());
    ASSERT_TRUE(
        log.waitForMessage("mTransitionFunc is not nil, so we are ready to suspend/resume and notify callback: NoCb"));
    chanceToMisbehave();
    EXPECT_FALSE(ran->isOpen());

    queue->resumeProcessing();
    EXPECT_TRUE(ran->wait());
    QueueLog::settle();
    EXPECT_TRUE(log.containing("AsyncQueue[NoCb]").empty()) << "an empty callback is not a failure";
}

// The size in the suspend line is the number of tasks the worker can take; held tasks are not in it.
TEST(AsyncQueueSuspend, SuspendLineCountsOnlyTheTasksTheWorkerCanTake) {
    QueueLog log;
    // An initialising queue. Tasks posted with the trailing `true` are initialisers and run.
    // Ordinary tasks are held.
    auto queue = makeQueue(THREAD_POOL_STATE::INITIALISING, "Q", false, false);
    WorkerGate gate;
    queue->enqueueTask("job", gate.task(), QueuePosition::Back, 0, true);
    ASSERT_TRUE(gate.waitEntered());
    for (int i = 0; i < 3; ++i) {
        // Three initialiser tasks queued behind the running one. These are what the suspend line
        // counts, so it reports 3.
        queue->enqueueTask("init", makeTask([] {}), QueuePosition::Back, 0, true);
    }
    for (int i = 0; i < 2; ++i) {
        // Two ordinary tasks that the initialising queue holds. They are left out of the reported
        // size, even though `pendingTaskCount()` counts held tasks too.
        post(*queue, "held", [] {});
    }
    queue->suspendProcessingWhenFinished([] {});
    QueueLog::settle();
    expectLines(log, {"Entering, asking the threadpool to suspend: Q, queue size: 3, current task: job", "Info", 382,
                      "AsyncQueue", "suspendProcessingWhenFinished"});
    queue->resumeProcessing();
}

// ---------------------------------------------------------------------------------------------
// Suspension meets stop

TEST(AsyncQueueSuspend, StopOnAnIdleSuspendedQueueReturns) {
    auto queue = makeQueue("IdleStop", false);
    auto called = std::make_shared<Latch>();
    queue->suspendProcessingWhenFinished([called] { called->open(); });
    ASSERT_TRUE(called->wait());
    // `finishesWithin` bounds the call, so a stop that hangs fails the test instead of blocking
    // it.
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    EXPECT_TRUE(queue->isStopped());
}

TEST(AsyncQueueSuspend, StopOnASuspendedQueueWithQueuedTasksReturnsAndRunsThem) {
    auto queue = makeQueue("SuspStop", false);
    auto called = std::make_shared<Latch>();
    queue->suspendProcessingWhenFinished([called] { called->open(); });
    ASSERT_TRUE(called->wait());
    RunOrder order;
    for (const char* name : {"t1", "t2", "t3"}) {
        post(*queue, name, order.recorder(name));
    }

    // Stop on a suspended queue does not wait for a resume. It runs the three queued tasks in
    // order and then ends.
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); })) << "stop waited for a resume that never comes";
    EXPECT_TRUE(queue->isStopped());
    EXPECT_EQ(order.names(), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
}

TEST(AsyncQueueSuspend, StopInsideTheSuspendCallbackLetsTheWorkerRunTheQueuedTasksAndEnd) {
    auto queue = makeQueue("CbStop", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());
    auto tally = std::make_shared<Tally>();
    queue->enqueueTask("queued", trackedTask(tally), QueuePosition::Back, 0);
    AsyncQueue* raw = queue.get();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The callback stops the queue from the worker thread, in the middle of the transition.
    queue->suspendProcessingWhenFinished([raw, stopped] {
        raw->stop();
        stopped->store(raw->isStopped());
    });

    gate.release();
    // Destruction is polled for because it happens on the worker after the run, with no latch to
    // signal it.
    ASSERT_TRUE(eventually([&] { return tally->destroyed.load() == 1; }));
    EXPECT_EQ(tally->runs.load(), 1);
    EXPECT_TRUE(stopped->load()) << "stop on the worker thread returns at once with the queue stopped";
    EXPECT_TRUE(queue->isStopped());
}

// A suspend that is still pending when the worker finds nothing left to do after stop is never
// carried out; it is released all the same.
TEST(AsyncQueueSuspend, PendingSuspendIsNeverRunAfterStopAndIsReleased) {
    auto queue = makeQueue("PendStop", false);
    WorkerGate gate;
    gate.enqueue(*queue);
    ASSERT_TRUE(gate.waitEntered());
    auto view = std::make_shared<CallbackView>();
    queue->suspendProcessingWhenFinished([view] { ++view->calls; });

    // Stop is run on another thread because it waits for the gated worker.
    std::future<void> stopped = runDetached([queue] { queue->stop(); });
    // Waiting until the queue refuses tasks makes sure the stop has begun before the worker is
    // released. The worker then finds the stop together with the pending suspend.
    ASSERT_TRUE(waitUntilRefusing(*queue));
    gate.release();
    ASSERT_TRUE(isReady(stopped));
    EXPECT_TRUE(queue->isStopped());
    EXPECT_EQ(view->calls.load(), 0);
    // Polled because the request may be released by the worker after `stop` has already returned.
    EXPECT_TRUE(eventually([&] { return view.use_count() == 1; })) << "the pending request was never released";
}

TEST(AsyncQueueSuspend, SuspendStoredInsideTheStoppingTaskIsNeverRunAndIsReleasedByTheWorker) {
    auto queue = makeQueue("PendStop2", false);
    auto view = std::make_shared<CallbackView>();
    auto done = std::make_shared<Latch>();
    AsyncQueue* raw = queue.get();
    post(*queue, "last", [raw, view, done] {
        // Both the suspend and the stop are requested inside the last task, so the worker finds
        // them together when the task returns.
        raw->suspendProcessingWhenFinished([view] { ++view->calls; });
        raw->stop();
        done->open();
    });
    ASSERT_TRUE(done->wait());
    EXPECT_TRUE(eventually([&] { return view.use_count() == 1; })) << "the pending request was never released";
    EXPECT_EQ(view->calls.load(), 0);
}

TEST(AsyncQueueSuspend, RequestsAfterTheWorkerEndedAreReleasedWithTheQueue) {
    auto queue = makeQueue("After", false);
    // The worker has ended before any request below is made.
    ASSERT_TRUE(finishesWithin([queue] { queue->stop(); }));
    auto view = std::make_shared<CallbackView>();
    queue->suspendProcessingWhenFinished([view] { ++view->calls; });
    // With no worker left, the queue stores the request and holds a copy of `view` through it.
    EXPECT_EQ(view.use_count(), 2) << "the request is stored";
    queue->resumeProcessing();
    // The resume drops the stored suspend request at once.
    EXPECT_EQ(view.use_count(), 1) << "replaced by the resume";
    queue->suspendProcessingWhenFinished([view] { ++view->calls; });

    // The test holds the only owner, so the reset destroys the queue, and the second stored
    // request is destroyed with it.
    queue.reset();
    EXPECT_EQ(view.use_count(), 1);
    EXPECT_EQ(view->calls.load(), 0);
}

}  // namespace
