#pragma once

#include <string>
#include <string_view>

#include "utilities/TimeUtils.h"

// Where the root logger takes the utility library's texts for a statement. The utility library is
// a product of its own that a host may ship in its own build, and the root logger relies only on
// its documented operations (getCurrentTime, getThreadIdHexString, filenameFromPath and the like).
// Our own build of it also has faster forms that write into a buffer or return views; they are
// bound weakly here and used only when the loaded library has them, so that libRootLogger loads
// next to a utility library without them and takes that library's texts from the documented
// operations. Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

// The utility library's texts for one statement (time, thread id, hint id, file name), taken on
// the calling thread when the object is made. The views stay valid while the object lives and the
// calling thread does not change its hint id. Whatever the utility library throws, and a failed
// allocation, reach the caller.
class StatementUtilityTexts {
public:
    StatementUtilityTexts(bool localTime, std::string_view path);
    StatementUtilityTexts(const StatementUtilityTexts&) = delete;
    StatementUtilityTexts& operator=(const StatementUtilityTexts&) = delete;

    std::string_view time() const { return mTime; }
    std::string_view threadId() const { return mThreadId; }
    std::string_view hintId() const { return mHintId; }
    std::string_view fileName() const { return mFileName; }

private:
    std::string_view mTime;
    std::string_view mThreadId;
    std::string_view mHintId;
    std::string_view mFileName;
    // Storage for the texts: the buffer for the fast time form, the strings for the documented
    // operations' results.
    char mTimeBuffer[TimeUtils::kTimeTextCapacity];
    std::string mTimeText;
    std::string mThreadIdText;
    std::string mHintIdText;
    std::string mFileNameText;
};

}  // namespace tavrin::rootlogger_detail
