#pragma once

#include <string>
#include <string_view>

#include "utilities/UtilitiesExport.h"

// Thread ids and names. Everything here acts on the calling thread only, so no locks are taken.
namespace ThreadUtilities {

// The calling thread's kernel thread id as lower-case hexadecimal text (no prefix). Stable for the
// thread's life and distinct among live threads; computed once per thread and cached.
QBX_UTILITIES_API std::string getThreadIdHexString();
// The same text without a copy; the view stays valid for the calling thread's life.
QBX_UTILITIES_API std::string_view threadIdHexView();

// Names the calling thread. The full text is kept for getThreadName(); the kernel, which keeps at
// most 15 bytes, gets a truncated copy. A long name never makes the call fail.
QBX_UTILITIES_API void setThreadName(const std::string& name);

// The calling thread's full name as last set by setThreadName or a live ScopedThreadName; the
// kernel's name of the thread when neither was ever used on it.
QBX_UTILITIES_API std::string getThreadName();

// Gives the calling thread a name for the lifetime of the object; the previous name returns on
// destruction. Objects must be destroyed on the creating thread, in reverse order of creation.
// `applyToKernel` false changes only the name that getThreadName() reports, which costs no system
// call and suits names that change per task; true also renames the kernel thread (as seen by
// top, gdb and /proc), and gives the kernel back the name it had before on destruction.
class QBX_UTILITIES_API ScopedThreadName {
public:
    explicit ScopedThreadName(const std::string& name, bool applyToKernel = false);
    ~ScopedThreadName();
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    bool mApplyToKernel;
    std::string mPreviousKernelName;  // restored on destruction when mApplyToKernel
};

}  // namespace ThreadUtilities
