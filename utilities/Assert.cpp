#include "utilities/Assert.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tavrin {

namespace {

void writeToStandardError(const std::string& file, int line, const std::string& function, const std::string& expression,
                          const std::string& message) {
    // One fprintf call so that reports from several threads do not interleave within a line.
    std::fprintf(stderr, "Assertion failed: %s at %s:%d in %s: %s\n", expression.c_str(), file.c_str(), line,
                 function.c_str(), message.c_str());
}

struct HandlerSlot {
    std::mutex mutex;
    AssertHandler handler = writeToStandardError;  // guarded by mutex
};

HandlerSlot& slot() {
    // Never destroyed: assertions may fire while other statics are being destroyed at exit.
    static HandlerSlot* const instance = new HandlerSlot;
    return *instance;
}

}  // namespace

void assertImpl(const std::string& file, int line, const std::string& function, const std::string& expression,
                const std::string& message) {
    AssertHandler handler;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        handler = slot().handler;
    }
    handler(file, line, function, expression, message);
}

AssertHandler setAssertHandler(AssertHandler handler) {
    if (!handler) {
        handler = writeToStandardError;
    }
    std::lock_guard<std::mutex> lock(slot().mutex);
    std::swap(slot().handler, handler);
    return handler;
}

}  // namespace tavrin
