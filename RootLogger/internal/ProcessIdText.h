#pragma once

#include <unistd.h>

#include <string>

// The process id text that records carry. Internal; not installed.
namespace tavrin::rootlogger_detail {

// Never destroyed; written again in a forked child (by the only thread there), read-only
// otherwise. Inline: every statement reads it.
inline std::string& processIdStorage() {
    static std::string* const text = new std::string(std::to_string(getpid()));
    return *text;
}

inline const std::string& processIdText() {
    return processIdStorage();
}

}  // namespace tavrin::rootlogger_detail
