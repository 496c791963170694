#pragma once

// Symbols of libRootLogger are hidden by default; ROOTLOGGER_API marks the public API and
// ROOTLOGGER_LOCAL keeps members of an exported class that callers never use out of the library's
// interface.
#define ROOTLOGGER_API __attribute__((visibility("default")))
#define ROOTLOGGER_LOCAL __attribute__((visibility("hidden")))
