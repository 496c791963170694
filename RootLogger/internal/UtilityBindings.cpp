#include "RootLogger/internal/UtilityBindings.h"

#include "utilities/ExternalInputHint.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

// The faster forms, declared weak: a utility library without them still satisfies the loader, and
// their addresses are then null. This file is the only one in the library that names them.
// NOLINTBEGIN(readability-redundant-declaration): the redeclarations are what makes them weak.
namespace TimeUtils {
__attribute__((weak)) std::size_t writeCurrentTime(char* buffer, std::size_t capacity);
__attribute__((weak)) std::size_t writeCurrentLocalTime(char* buffer, std::size_t capacity);
}  // namespace TimeUtils
namespace ThreadUtilities {
__attribute__((weak)) std::string_view threadIdHexView();
}  // namespace ThreadUtilities
namespace tavrin::external_input::hint {
__attribute__((weak)) std::string_view externalInputHintIdView();
}  // namespace tavrin::external_input::hint
namespace StringUtils {
__attribute__((weak)) std::string_view filenameViewFromPath(std::string_view path);
}  // namespace StringUtils
// NOLINTEND(readability-redundant-declaration)

namespace tavrin::rootlogger_detail {

StatementUtilityTexts::StatementUtilityTexts(bool localTime, std::string_view path) {
    // Each fast form gives the same text as the documented operation beside it (they are one
    // library's); without it, the documented operation's text is kept here.
    const auto writeTime = localTime ? &TimeUtils::writeCurrentLocalTime : &TimeUtils::writeCurrentTime;
    if (writeTime != nullptr) {
        mTime = std::string_view(mTimeBuffer, writeTime(mTimeBuffer, sizeof mTimeBuffer));
    } else {
        mTimeText = localTime ? TimeUtils::getCurrentLocalTime() : TimeUtils::getCurrentTime();
        mTime = mTimeText;
    }
    if (&ThreadUtilities::threadIdHexView != nullptr) {
        mThreadId = ThreadUtilities::threadIdHexView();
    } else {
        mThreadIdText = ThreadUtilities::getThreadIdHexString();
        mThreadId = mThreadIdText;
    }
    if (&external_input::hint::externalInputHintIdView != nullptr) {
        mHintId = external_input::hint::externalInputHintIdView();
    } else {
        mHintIdText = external_input::hint::getExternalInputHintId();
        mHintId = mHintIdText;
    }
    if (&StringUtils::filenameViewFromPath != nullptr) {
        mFileName = StringUtils::filenameViewFromPath(path);
    } else {
        mFileNameText = StringUtils::filenameFromPath(std::string(path));
        mFileName = mFileNameText;
    }
}

}  // namespace tavrin::rootlogger_detail
