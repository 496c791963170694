#pragma once

namespace tavrin {

// What a log statement does when the root logger's record limit is reached (see
// RootLogger::setRecordLimit).
enum class OverflowPolicy {
    // The statement waits until a record has left the queue. On the logger's own worker thread
    // (a sink that logs) waiting could never end, so there the record is dropped and counted.
    Block,
    // The new record is dropped and counted.
    Drop,
};

}  // namespace tavrin
