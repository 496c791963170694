// The in-place masking against the plain rule: for each entry in list order, replace the leftmost
// occurrence by the mask and search again from the start, until none is left. Entries holding an
// asterisk are left out (under the plain rule they may never stop matching, inside the masks).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/internal/BlockListMatcher.h"

namespace {

const std::string kMask = "********";

std::string plainMask(std::string text, const std::vector<std::string>& blockList) {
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

void check(const std::string& got, const std::string& expected, const char* what) {
    if (got != expected) {
        std::fprintf(stderr, "%s differs from the plain rule:\n  got      '%s'\n  expected '%s'\n", what, got.c_str(),
                     expected.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::FuzzInput input(data, size);
    const std::size_t count = input.byte() % 12;
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::string entry = input.text(12);
        if (entry.find('*') == std::string::npos) {
            entries.push_back(std::move(entry));
        }
    }
    const std::string text = input.rest();
    const std::string expected = plainMask(text, entries);

    // The matcher every record goes through, in the given order and in the root logger's.
    std::string matched = text;
    tavrin::rootlogger_detail::BlockListMatcher(entries).apply(matched);
    check(matched, expected, "matcher");

    std::string inPlace = text;
    tavrin::RootLogger::sharedInstance(nullptr)->filterStrings(inPlace, entries);
    check(inPlace, expected, "filterStrings");
    return 0;
}
