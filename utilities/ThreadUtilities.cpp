#include "utilities/ThreadUtilities.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

// Linux keeps 15 bytes of a thread's name plus the terminator.
constexpr std::size_t kKernelNameLength = 15;

void setKernelName(const std::string& name) {
    // pthread_setname_np fails with ERANGE on longer names; truncate so it never does.
    const std::string truncated = name.substr(0, kKernelNameLength);
    pthread_setname_np(pthread_self(), truncated.c_str());
}

std::string kernelName() {
    char name[kKernelNameLength + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return std::string();
    }
    return std::string(name);
}

// The names of the calling thread: element 0 is the name set by setThreadName, each live
// ScopedThreadName adds one above it. Elements beyond `depth` are kept so that their storage is
// reused by the next scope; a queue worker opens one scope per task and should not allocate for it.
struct NameStack {
    std::vector<std::string> names;
    std::size_t depth = 0;
    bool everSet = false;
};

NameStack& nameStack() {
    thread_local NameStack stack;
    if (stack.names.empty()) {
        stack.names.emplace_back();
    }
    return stack;
}

}  // namespace

namespace ThreadUtilities {

std::string getThreadIdHexString() {
    return std::string(threadIdHexView());
}

std::string_view threadIdHexView() {
    thread_local const std::string cached = [] {
        static const char digits[] = "0123456789abcdef";
        auto id = static_cast<unsigned long>(syscall(SYS_gettid));
        char text[2 * sizeof id];
        std::size_t begin = sizeof text;
        do {
            text[--begin] = digits[id & 0xF];
            id >>= 4;
        } while (id != 0);
        return std::string(text + begin, sizeof text - begin);
    }();
    return cached;
}

void setThreadName(const std::string& name) {
    NameStack& stack = nameStack();
    stack.names[stack.depth] = name;
    stack.everSet = true;
    setKernelName(name);
}

std::string getThreadName() {
    NameStack& stack = nameStack();
    if (!stack.everSet) {
        return kernelName();
    }
    return stack.names[stack.depth];
}

ScopedThreadName::ScopedThreadName(const std::string& name, bool applyToKernel) : mApplyToKernel(applyToKernel) {
    NameStack& stack = nameStack();
    if (!stack.everSet) {
        // Remember the kernel's name so that it comes back when this scope ends.
        stack.names[0] = kernelName();
        stack.everSet = true;
    }
    if (stack.depth + 1 == stack.names.size()) {
        stack.names.emplace_back();
    }
    ++stack.depth;
    // A worker that names every task finds the same name here from its previous task.
    if (stack.names[stack.depth] != name) {
        stack.names[stack.depth] = name;
    }
    if (mApplyToKernel) {
        mPreviousKernelName = kernelName();
        setKernelName(name);
    }
}

ScopedThreadName::~ScopedThreadName() {
    NameStack& stack = nameStack();
    if (stack.depth > 0) {
        --stack.depth;
    }
    if (mApplyToKernel) {
        setKernelName(mPreviousKernelName);
    }
}

}  // namespace ThreadUtilities
