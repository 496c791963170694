// A utility library of another build, as a host might ship it: it exports the operations that the
// root logger documents as the ones it uses, and nothing else, with texts of its own. Two inputs
// make it throw, so that a test can see where the exceptions go: a source path that contains
// "throwing", and any call of getThreadIdHexString on a thread named "throwing thread".
#include <cstdio>
#include <stdexcept>
#include <string>

#include "utilities/Assert.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

namespace {

std::string& threadName() {
    thread_local std::string name;
    return name;
}

}  // namespace

namespace TimeUtils {

std::string getCurrentTime() {
    return "T0";
}

std::string getCurrentLocalTime() {
    return "L0";
}

}  // namespace TimeUtils

namespace ThreadUtilities {

std::string getThreadIdHexString() {
    if (threadName() == "throwing thread") {
        throw std::runtime_error("stand-in getThreadIdHexString failed");
    }
    return "tid";
}

void setThreadName(const std::string& name) {
    threadName() = name;
}

// Names hold only for getThreadIdHexString's check; the previous one returns on destruction.
ScopedThreadName::ScopedThreadName(const std::string& name, bool applyToKernel)
    : mApplyToKernel(applyToKernel), mPreviousKernelName(threadName()) {
    threadName() = name;
}

ScopedThreadName::~ScopedThreadName() {
    static_cast<void>(mApplyToKernel);  // the stand-in renames no kernel thread
    threadName() = mPreviousKernelName;
}

}  // namespace ThreadUtilities

namespace StringUtils {

std::string filenameFromPath(const std::string& path) {
    if (path.find("throwing") != std::string::npos) {
        throw std::runtime_error("stand-in filenameFromPath failed");
    }
    return "name(" + path + ")";
}

}  // namespace StringUtils

namespace tavrin {

namespace external_input::hint {

std::string getExternalInputHintId() {
    return "hint";
}

}  // namespace external_input::hint

void assertImpl(const std::string& file, int line, const std::string& function, const std::string& expression,
                const std::string& message) {
    std::fprintf(stderr, "stand-in assertImpl: %s:%d %s: %s %s\n", file.c_str(), line, function.c_str(),
                 expression.c_str(), message.c_str());
}

}  // namespace tavrin
