/*
 * On the worker, delivers the record through its gate, then lets the logger report any drops still
 * waiting to be reported.
 */
#include "RootLogger/internal/RecordTask.h"

#include "RootLogger/RootLogger.h"

namespace tavrin::rootlogger_detail {

void RecordTask::invoke() {
    mGate.run([this](RootLogger& logger) {
        logger.runRecordTask(*this);
        if (mGate.limiter().hasUnreported()) {
            logger.reportDroppedRecords();
        }
    });
}

}  // namespace tavrin::rootlogger_detail
