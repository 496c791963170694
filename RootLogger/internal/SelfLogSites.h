#pragma once

#include "RootLogger/internal/CallSiteText.h"

// The call sites of the library's own log statements: the file texts, function texts and line
// numbers that the root logger and its queue put into the records they log about themselves.
// Internal; not installed.
//
// They are fixed on purpose, not taken from __FILE__ and __LINE__: tools that read the log
// recognise the logger's own statements by exactly these texts and lines, so they must stay the
// same when the code around the statements moves. Change one only together with those tools.
// Scrambled texts are rebuilt with callSiteText() when a statement is made.
namespace tavrin::rootlogger_detail::self_log {

// --- The root logger ---

constexpr auto kRootLoggerFile = scrambleCallSiteText<15>("RootLogger.cpp");
// The file text of the statements about sinks and shutdown, which name no function.
constexpr char kRootLoggerPlainFile[] = "RootLogger";

constexpr int kSetLogLevelLine = 146;        // "Setting Log level to ..."
constexpr int kSetTraceLevelLine = 160;      // "Trace level log enabled"
constexpr int kSetCanLogPiiLine = 136;       // "PRIVATE LOGGING ENABLED. ..."
constexpr int kBlockListTooShortLine = 431;  // "Attempting to add a string below minimum length ..."
constexpr int kBlockListAddedLine = 441;     // "Adding blocklisted string of length: ..."
constexpr int kUnregisterNotFoundLine = 0;   // "Logger not found in unregisterLogger "
constexpr int kExitingLine = 0;              // "Exiting. Shutting down logger"
constexpr int kDroppedRecordsLine = 0;       // "Dropped ... log records: the record limit was reached"

// --- The task queue ---

constexpr auto kAsyncQueueFile = scrambleCallSiteText<15>("AsyncQueue.cpp");
constexpr char kAsyncQueuePlainFile[] = "AsyncQueue";
constexpr auto kDoWorkFunction = scrambleCallSiteText<7>("doWork");
constexpr auto kStopFunction = scrambleCallSiteText<5>("stop");
constexpr auto kSuspendFunction = scrambleCallSiteText<30>("suspendProcessingWhenFinished");

constexpr int kAlreadyExitingLine = 118;   // stop(): "... is already exiting or stopped, ..."
constexpr int kJoinFailedLine = 140;       // stop(): "Failure waiting for worker thread to finish. ..."
constexpr int kJoinThrewLine = 144;        // stop(): "Encountered unexpected exception while calling mThread.join()"
constexpr int kTransitionReadyLine = 161;  // doWork: "mTransitionFunc is not nil, ..."
constexpr int kTransitionThrewLine = 174;  // doWork: "... exception while calling suspension lambda: ..."
constexpr int kTransitionThrewUnknownLine = 178;  // doWork: "... generic exception while calling suspension lambda"
constexpr int kTaskDestroyedLine = 211;           // doWork: "... Destructed running task..."
constexpr int kTaskThrewLine = 216;               // doWork: "... exception while running a task: ..."
constexpr int kTaskThrewUnknownLine = 220;        // doWork: "... generic exception while running task ..."
constexpr int kSwapNotProcessingLine = 250;       // _swapQueues: "Thread pool not in processing state, ..."
constexpr int kSwapDelayedLine = 254;             // _swapQueues: "Initialiser task queued after ..."
constexpr int kSwapStateLine = 261;               // _swapQueues: "Threadpool state is now ..."
constexpr int kSuspendLine = 382;                 // suspendProcessingWhenFinished
constexpr int kResumeLine = 399;                  // resumeProcessing

}  // namespace tavrin::rootlogger_detail::self_log
