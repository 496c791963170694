#pragma once

// The masking rule written the plain way, for comparing the logger's masking with: tests of the
// masking itself and of the records' messages use the same reference.

#include <string>
#include <vector>

namespace testsupport {

// What every blocklisted string is replaced by.
inline const std::string kMask = "********";

// For each entry in list order, replace the leftmost occurrence by the mask and search again from
// the start of the changed text, until none is left. Terminates for entries without an asterisk
// (the mask cannot contain them).
inline std::string referenceMask(std::string text, const std::vector<std::string>& blockList) {
    for (const std::string& entry : blockList) {
        if (entry.empty()) {
            continue;
        }
        for (std::size_t position = text.find(entry); position != std::string::npos; position = text.find(entry)) {
            text.replace(position, entry.size(), kMask);
        }
    }
    return text;
}

// The same rule as the logger applies it when an entry may contain asterisks: the search for an
// entry goes on after the mask just written, so entries found inside masks cannot loop.
inline std::string referenceMaskSearchingOn(std::string text, const std::vector<std::string>& blockList) {
    for (const std::string& entry : blockList) {
        if (entry.empty()) {
            continue;
        }
        std::size_t position = text.find(entry);
        while (position != std::string::npos) {
            text.replace(position, entry.size(), kMask);
            position = text.find(entry, position + kMask.size());
        }
    }
    return text;
}

}  // namespace testsupport
