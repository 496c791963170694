#pragma once

#include <string>

// The names of the logger's tasks in its queue. Internal; not installed.
namespace tavrin::rootlogger_detail {

struct TaskNames {
    std::string doLog{"doLog"};
    std::string registerLogger{"registerLogger"};
    std::string unregisterLogger{"unregisterLogger"};
    std::string getLoggerInfo{"getLoggerInfo"};
    std::string getLoggingInfo{"getLoggingInfo"};
    std::string getBlockListItems{"getBlockListItems"};
    std::string blockListString{"blockListString"};
    std::string filterStrings{"filterStrings"};
    std::string flush{"flush"};
    std::string clear{"clear"};
    std::string prepareExit{"prepareExit"};

    // The requests that change the logger's own state (kept by a forked child), as opposed to
    // records and to queries, flushes and filterStrings made for a caller.
    bool changesLoggerState(const std::string& name) const {
        return name == registerLogger || name == unregisterLogger || name == blockListString || name == clear;
    }
};

// Never destroyed: statements may be made while other statics are torn down at exit. Inline: every
// statement names its task.
inline const TaskNames& taskNames() {
    static const TaskNames* const names = new TaskNames;
    return *names;
}

}  // namespace tavrin::rootlogger_detail
