#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "RootLogger/RootLoggerExport.h"
#include "utilities/SourceLocation.h"

namespace taskfunction_detail {

// The type-erased home of a task's callable: one heap block holding the callable itself. Tasks are
// moved, never copied, so the block has a single owner and no reference count.
struct Callable {
    virtual ~Callable() = default;
    virtual void invoke() = 0;
};

template <typename F>
struct CallableHolder final : Callable {
    // Takes the callable itself (copied or moved in), never another holder.
    template <typename Arg, typename = std::enable_if_t<std::is_same_v<std::decay_t<Arg>, F>>>
    explicit CallableHolder(Arg&& function) : mFunction(std::forward<Arg>(function)) {}
    void invoke() override { mFunction(); }
    F mFunction;
};

}  // namespace taskfunction_detail

// The unit of work that a task queue stores and runs: a callable with no arguments and no result.
// Build one by assigning a lambda to a default-constructed TaskFunction; move-only lambdas (that
// capture a std::unique_ptr or a promise) are accepted. Assignment costs one allocation, the
// block that holds the callable; moving a TaskFunction allocates nothing.
//
// A producer that lays out a task's state by hand (one allocation for the task and all its data)
// hands the finished object over with the constructor taking a Callable.
//
// A task queue leaves a task it refuses in the caller's TaskFunction, so a producer can tell a
// refused task from a taken one with operator bool after enqueueTask.
//
// No synchronisation of its own: built on one thread, moved into a queue under the queue's lock,
// run and destroyed on the queue's worker.
class ROOTLOGGER_API TaskFunction {
public:
    TaskFunction() noexcept = default;
    explicit TaskFunction(std::unique_ptr<taskfunction_detail::Callable> callable) noexcept
        : mTask(std::move(callable)) {}
    TaskFunction(TaskFunction&& other) noexcept = default;
    TaskFunction& operator=(TaskFunction&& other) noexcept = default;
    TaskFunction(const TaskFunction&) = delete;
    TaskFunction& operator=(const TaskFunction&) = delete;
    ~TaskFunction() = default;

    // Stores `function`, releasing whatever was stored before. The second template parameter
    // keeps this template out of the way of TaskFunction's own assignments. If allocation fails
    // the exception propagates and the previous callable stays.
    template <typename F,
              bool kIsCallable = !std::is_same_v<std::decay_t<F>, TaskFunction> &&
                                 std::is_invocable_r_v<void, std::decay_t<F>&>,
              typename = std::enable_if_t<kIsCallable>>
    TaskFunction& operator=(F&& function) {
        mTask = std::make_unique<taskfunction_detail::CallableHolder<std::decay_t<F>>>(std::forward<F>(function));
        return *this;
    }

    // Runs the stored callable; whatever it throws propagates. On an empty task (never assigned,
    // or moved from) reports the failed check with `caller`'s place through tavrin::assertImpl,
    // then throws std::bad_function_call.
    void operator()(const tavrin::source::location& caller);

    explicit operator bool() const noexcept { return static_cast<bool>(mTask); }

private:
    std::unique_ptr<taskfunction_detail::Callable> mTask;
};
