#pragma once

#include <string>
#include <string_view>

#include "utilities/UtilitiesExport.h"

// A per-thread id naming the outside input (a request, a message) that the thread is working on,
// so that log records can be tied back to it. Empty until set on a thread.
namespace tavrin::external_input::hint {

QBX_UTILITIES_API std::string getExternalInputHintId();
// The same text without a copy; valid until the calling thread sets a new id.
QBX_UTILITIES_API std::string_view externalInputHintIdView();
QBX_UTILITIES_API void setExternalInputHintId(std::string id);

}  // namespace tavrin::external_input::hint
