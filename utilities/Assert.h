#pragma once

#include <functional>
#include <string>

#include "utilities/UtilitiesExport.h"

namespace tavrin {

using AssertHandler = std::function<void(const std::string& file, int line, const std::string& function,
                                         const std::string& expression, const std::string& message)>;

// Reports a failed check to the current handler and returns: the caller decides how to carry on.
// The default handler writes one line to standard error. Thread-safe; the handler runs on the
// calling thread, outside any lock, so it may itself call setAssertHandler.
QBX_UTILITIES_API void assertImpl(const std::string& file, int line, const std::string& function,
                                  const std::string& expression, const std::string& message);

// Installs `handler` and returns the one it replaces. An empty handler restores the default.
QBX_UTILITIES_API AssertHandler setAssertHandler(AssertHandler handler);

}  // namespace tavrin
