#include "RootLogger/ILogger.h"

namespace tavrin {

// Defined here so that the vtable and type information live in the library, exported, and sinks
// in other libraries and programs share them.
ILogger::~ILogger() = default;

void ILogger::reserved() {}

}  // namespace tavrin
