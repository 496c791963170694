#pragma once

// Symbols of libRootLoggerSinks are hidden by default; ROOTLOGGER_SINKS_API marks what users of
// the sinks call.
#define ROOTLOGGER_SINKS_API __attribute__((visibility("default")))
