#pragma once

#include <string>

namespace tavrin {

// One log record, its parts kept apart so that each sink can lay them out as it likes. A field
// without a value is the empty string. When a sink receives a record, blocklisted strings in
// mMessage are already masked; no other field is filtered.
struct LogComponents {
    std::string mTime;                 // time stamp of the statement
    std::string mLevel;                // level text, "Trace" ... "Test"
    std::string mThreadId;             // thread that made the statement, hexadecimal
    std::string mProcessId;            // process id, decimal
    std::string mExternalInputHintId;  // the statement thread's external-input hint id
    std::string mFileName;             // source file name without directories
    std::string mFunctionName;
    std::string mMessage;
    std::string mLogContext;  // context label of the statement
    int mLine = 0;
};

}  // namespace tavrin
