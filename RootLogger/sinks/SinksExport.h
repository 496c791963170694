#pragma once

// Symbols of libRootLoggerSinks are hidden by default; ROOTLOGGER_SINKS_API marks the public API.
#define ROOTLOGGER_SINKS_API __attribute__((visibility("default")))
// Keeps members of an exported class that callers never use out of the library's interface.
#define ROOTLOGGER_SINKS_LOCAL __attribute__((visibility("hidden")))
