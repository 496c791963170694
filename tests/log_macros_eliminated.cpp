// Statements compiled with RLOG_ACTIVE_LEVEL at Info, for log_macros_test: those below Info must
// vanish, arguments and all, whatever the run-time level.
#define RLOG_ACTIVE_LEVEL RLOG_LEVEL_INFO
#include <atomic>

#include "RootLogger/Log.h"

namespace {

int count(std::atomic<int>& evaluations) {
    return ++evaluations;
}

int gKeptLine = 0;

}  // namespace

int keptStatementLine() {
    return gKeptLine;
}

// Returns how many of its statements are kept (each evaluates one argument).
int eliminatedStatements(std::atomic<int>& evaluations) {
    // clang-format off
    gKeptLine = __LINE__; RLOG_INFO("eliminated", "kept {}", count(evaluations));
    // clang-format on
    RLOG_TRACE("eliminated", "trace {}", count(evaluations));
    RLOG_DEBUG("eliminated", "debug {}", count(evaluations));
    RLOG_TRACE_EVERY_N(1, "eliminated", "trace {}", count(evaluations));
    RLOG_DEBUG_FIRST_N(5, "eliminated", "debug {}", count(evaluations));
    RLOG_DEBUG_EVERY_MS(0, "eliminated", "debug {}", count(evaluations));
    RLOG_WARN("eliminated", "kept {}", count(evaluations));
    RLOG_ERROR_FIRST_N(5, "eliminated", "kept {}", count(evaluations));
    RLOG_PRIVATE("eliminated", "kept {}", count(evaluations));
    RLOG_TEST("eliminated", "kept {}", count(evaluations));
    return 5;
}
