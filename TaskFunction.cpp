/*
 * Runs the stored callable; on an empty task, reports the failed check with the caller's file and
 * line through tavrin::assertImpl, then throws std::bad_function_call.
 */
#include "TaskFunction.h"

#include <functional>
#include <string>

#include "utilities/Assert.h"

void TaskFunction::operator()(const tavrin::source::location& caller) {
    if (!mTask) {
        static const std::string kFile = "TaskFunction";
        static const std::string kFunction = "operator()";
        std::string message =
            "TaskFunction called when empty, it's either been moved or default initialized. Called from File: ";
        // Without a file name the report ends here: there is no place to name.
        if (caller.file_name() != nullptr) {
            message += caller.file_name();
            message += " Line: ";
            message += std::to_string(caller.line());
        }
        tavrin::assertImpl(kFile, __LINE__, kFunction, "mTask", message);
        // Throwing after the report means an empty call never returns as if a task had run.
        throw std::bad_function_call();
    }
    mTask->invoke();
}
