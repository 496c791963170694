/*
 * Holds one thread_local hint string per thread; the getter copies it, the view refers to it
 * without copying, and the setter moves in a new id.
 */
#include "utilities/ExternalInputHint.h"

#include <utility>

namespace tavrin::external_input::hint {

namespace {
std::string& currentHint() {
    thread_local std::string hint;
    return hint;
}
}  // namespace

std::string getExternalInputHintId() {
    return currentHint();
}

std::string_view externalInputHintIdView() {
    return currentHint();
}

void setExternalInputHintId(std::string id) {
    currentHint() = std::move(id);
}

}  // namespace tavrin::external_input::hint
