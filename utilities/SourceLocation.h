#pragma once

// A place in the source: file, line and function, as the caller passes them. The texts are not
// copied; callers pass string literals or texts that outlive the location.
namespace tavrin::source {

class location {
public:
    constexpr location() noexcept = default;

    static constexpr location current(const char* file, int line, const char* function) noexcept {
        location result;
        result.mFile = file;
        result.mLine = line;
        result.mFunction = function;
        return result;
    }

    // May be null when the caller passed null.
    constexpr const char* file_name() const noexcept { return mFile; }
    constexpr int line() const noexcept { return mLine; }
    constexpr const char* function_name() const noexcept { return mFunction; }

private:
    const char* mFile = nullptr;
    int mLine = 0;
    const char* mFunction = nullptr;
};

}  // namespace tavrin::source
