// TaskFunction on its own: what a call on an empty task reports, how the callable moves and when
// its captures die. The queue's handling of tasks (run once on the worker, dropped unrun) is in
// async_queue_test.cpp.

#include "TaskFunction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "QueueTestSupport.h"
#include "utilities/SourceLocation.h"

namespace {

using tavrin::source::location;
using testsupport::AssertCapture;
using testsupport::makeTask;
using testsupport::Tally;
using testsupport::trackedTask;

// The template assignment takes callables only: TaskFunction's own moves stay the ordinary ones,
// and a value that cannot be called does not compile.
static_assert(std::is_nothrow_move_constructible_v<TaskFunction>);
// TaskFunction's own move constructor and move assignment are noexcept, so the constrained
// template assignment below does not take their place.
static_assert(std::is_nothrow_move_assignable_v<TaskFunction>);
static_assert(!std::is_assignable_v<TaskFunction&, int>);
// A pointer to a function that needs an argument is refused just like int, while the argument-less
// pointer on the next line is accepted: the constraint is being callable with no arguments, not
// being a function pointer.
static_assert(!std::is_assignable_v<TaskFunction&, void (*)(int)>);
static_assert(std::is_assignable_v<TaskFunction&, void (*)()>);

const std::string kEmptyCallPrefix =
    "TaskFunction called when empty, it's either been moved or default initialized. Called from File: ";

// The three ways a task ends up empty; each branch of the switch below leaves the task under test
// in `empty`.
enum class EmptyKind { DefaultConstructed, MovedFromByConstruction, MovedFromByAssignment };

// file and line go to location::current at the call, and expectedMessage is the report text they
// must produce; label also names the instantiated test.
struct EmptyCallCase {
    const char* label;
    EmptyKind kind;
    const char* file;
    int line;
    std::string expectedMessage;
};

// Found by argument-dependent lookup, so gtest prints the label for a parameter in its output
// instead of the struct's raw bytes.
void PrintTo(const EmptyCallCase& value, std::ostream* out) {
    *out << value.label;
}

class EmptyTaskCall : public ::testing::TestWithParam<EmptyCallCase> {};

TEST_P(EmptyTaskCall, ReportsTheCallersPlaceThroughTheAssertHandlerThenThrowsBadFunctionCall) {
    const EmptyCallCase& param = GetParam();
    int runs = 0;
    // A real callable with a run counter, so the test can show that the callable moved away never
    // runs through the emptied task.
    TaskFunction source = makeTask([&runs] { ++runs; });
    TaskFunction empty;
    TaskFunction target;
    switch (param.kind) {
        case EmptyKind::DefaultConstructed: break;
        // source is emptied by move construction, then the already-empty source is moved into
        // `empty`; taken passes its callable on to target, so the callable stays alive outside the
        // task under test.
        case EmptyKind::MovedFromByConstruction: {
            TaskFunction taken(std::move(source));
            // Moving an empty task on keeps it empty.
            // NOLINTNEXTLINE(bugprone-use-after-move): checks moved-from state
            empty = std::move(source);
            target = std::move(taken);
            break;
        }
        // source is emptied by move assignment, then moved into `empty`.
        case EmptyKind::MovedFromByAssignment:
            target = std::move(source);
            // NOLINTNEXTLINE(bugprone-use-after-move): checks moved-from state
            empty = std::move(source);
            break;
    }
    EXPECT_FALSE(empty);

    AssertCapture asserts;
    // The place given here is what the report's message names; "caller" as the function name does
    // not appear in it, e.g. ("dir/other.cpp", 7) yields the prefix plus "dir/other.cpp Line: 7".
    EXPECT_THROW(empty(location::current(param.file, param.line, "caller")), std::bad_function_call);

    const auto reports = asserts.reports();
    ASSERT_EQ(reports.size(), 1u);
    // file, function and expression name TaskFunction's own check, not the caller; the caller's
    // place is carried only in the message.
    EXPECT_EQ(reports[0].file, "TaskFunction");
    EXPECT_EQ(reports[0].function, "operator()");
    EXPECT_EQ(reports[0].expression, "mTask");
    EXPECT_EQ(reports[0].message, param.expectedMessage);
    EXPECT_GT(reports[0].line, 0);
    EXPECT_EQ(runs, 0) << "the callable that was moved away must not run through the emptied task";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyTaskCall,
    ::testing::Values(EmptyCallCase{"DefaultConstructed", EmptyKind::DefaultConstructed, "caller.cpp", 42,
                                    kEmptyCallPrefix + "caller.cpp Line: 42"},
                      EmptyCallCase{"MovedFromByConstruction", EmptyKind::MovedFromByConstruction, "dir/other.cpp", 7,
                                    kEmptyCallPrefix + "dir/other.cpp Line: 7"},
                      EmptyCallCase{"MovedFromByAssignment", EmptyKind::MovedFromByAssignment, "x.cpp", 0,
                                    kEmptyCallPrefix + "x.cpp Line: 0"},
                      EmptyCallCase{"NullFileEndsTheMessageAfterFile", EmptyKind::DefaultConstructed, nullptr, 99,
                                    kEmptyCallPrefix}),
    [](const ::testing::TestParamInfo<EmptyCallCase>& info) { return std::string(info.param.label); });

TEST(TaskFunction, MovedToTaskRunsTheCallableAndTheSourceIsLeftEmpty) {
    int runs = 0;
    TaskFunction first = makeTask([&runs] { ++runs; });
    EXPECT_TRUE(first);

    // Move construction and, below, move assignment each hand the callable on and leave the source
    // testing false.
    TaskFunction second(std::move(first));
    // NOLINTNEXTLINE(bugprone-use-after-move): checks moved-from state
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);

    TaskFunction third;
    third = std::move(second);
    // NOLINTNEXTLINE(bugprone-use-after-move): checks moved-from state
    EXPECT_FALSE(second);
    ASSERT_TRUE(third);

    AssertCapture asserts;
    // One call runs the callable exactly once and, since the task holds one, raises no report.
    third(location::current("test", __LINE__, "test"));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(asserts.reports().empty());
}

TEST(TaskFunction, MoveOnlyCallableIsAcceptedAndItsCapturesLiveAsLongAsTheTask) {
    auto tally = std::make_shared<Tally>();
    int seen = 0;
    {
        TaskFunction task;
        // The lambda owns a unique_ptr and so cannot be copied; this assignment compiles only
        // because the task takes callables by move.
        task = [value = std::make_unique<int>(5), &seen] { seen = *value; };
        TaskFunction tracked = trackedTask(tally);
        TaskFunction moved = std::move(tracked);
        moved(location::current("test", __LINE__, "test"));
        EXPECT_EQ(tally->runs.load(), 1);
        // Running a task leaves its callable in place until the task itself is destroyed.
        EXPECT_EQ(tally->destroyed.load(), 0) << "running a task must not release its captures";

        task(location::current("test", __LINE__, "test"));
        EXPECT_EQ(seen, 5);
    }
    // Only `moved` still held the tracked callable when the block closed; `tracked` was emptied by
    // the move, so the count is 1, not 2.
    EXPECT_EQ(tally->destroyed.load(), 1);
}

TEST(TaskFunction, AssigningAnotherCallableReleasesTheFirstCallablesCaptures) {
    auto firstTally = std::make_shared<Tally>();
    auto secondTally = std::make_shared<Tally>();
    {
        TaskFunction task = trackedTask(firstTally);

        // The replaced callable is destroyed during the assignment itself, not when the task goes
        // out of scope, and destroyedUnrun shows it never ran.
        task = [tracked = std::make_unique<testsupport::Tracked>(secondTally)] { tracked->run(); };
        EXPECT_EQ(firstTally->destroyed.load(), 1) << "the replaced callable must be released by the assignment";
        EXPECT_EQ(firstTally->destroyedUnrun.load(), 1);
        EXPECT_EQ(secondTally->destroyed.load(), 0);

        task(location::current("test", __LINE__, "test"));
        EXPECT_EQ(firstTally->runs.load(), 0);
        EXPECT_EQ(secondTally->runs.load(), 1);

        // Moving a task over a task that still holds a callable releases the overwritten one too.
        auto thirdTally = std::make_shared<Tally>();
        task = trackedTask(thirdTally);
        EXPECT_EQ(secondTally->destroyed.load(), 1);
        EXPECT_EQ(thirdTally->destroyed.load(), 0);
    }
}

TEST(TaskFunction, LvalueCallableIsCopiedSoTheOriginalStaysUsable) {
    auto calls = std::make_shared<int>(0);
    auto function = [calls] { ++*calls; };
    TaskFunction task;
    task = function;
    // Three owners: `calls` itself, the capture inside `function`, and the capture inside the
    // task's copy.
    EXPECT_EQ(calls.use_count(), 3) << "the task holds a copy of the callable, the original keeps its own";

    function();
    task(location::current("test", __LINE__, "test"));
    // The original and the task's copy share one counter, so one call of each gives 2.
    EXPECT_EQ(*calls, 2);
}

// Copying this throws, so assigning it as an lvalue (which copies) fails before the task's
// callable can change.
struct CopyFails {
    CopyFails() = default;
    CopyFails(const CopyFails& /*other*/) { throw std::runtime_error("copy failed"); }
    void operator()() const {}
};

TEST(TaskFunction, FailedAssignmentPropagatesAndKeepsThePreviousCallable) {
    auto tally = std::make_shared<Tally>();
    TaskFunction task = trackedTask(tally);

    CopyFails failing;
    // The copy is made before the held callable is released, so the failure leaves the first
    // callable alive and runnable.
    EXPECT_THROW(task = failing, std::runtime_error);

    EXPECT_EQ(tally->destroyed.load(), 0) << "a failed assignment must not release the callable it replaces";
    ASSERT_TRUE(task);
    task(location::current("test", __LINE__, "test"));
    EXPECT_EQ(tally->runs.load(), 1);
}

// Not derived from std::exception, to show the task passes on whatever the callable throws without
// wrapping it.
struct CustomFailure {
    int code;
};

TEST(TaskFunction, ExceptionsOfTheCallablePropagateUnchanged) {
    AssertCapture asserts;
    TaskFunction throwsStd = makeTask([] { throw std::runtime_error("boom"); });
    try {
        throwsStd(location::current("test", __LINE__, "test"));
        ADD_FAILURE() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }

    TaskFunction throwsInt = makeTask([] { throw 7; });
    try {
        throwsInt(location::current("test", __LINE__, "test"));
        ADD_FAILURE() << "expected int";
    } catch (int value) {
        EXPECT_EQ(value, 7);
    }

    TaskFunction throwsCustom = makeTask([] { throw CustomFailure{3}; });
    try {
        throwsCustom(location::current("test", __LINE__, "test"));
        ADD_FAILURE() << "expected CustomFailure";
    } catch (const CustomFailure& failure) {
        EXPECT_EQ(failure.code, 3);
    }

    // The assert handler is used only on a call to an empty task, never for a callable's own
    // exceptions.
    EXPECT_TRUE(asserts.reports().empty()) << "a task that holds a callable reports nothing of its own";
}

}  // namespace
