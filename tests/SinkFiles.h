#pragma once

// Helpers for the sink tests: a temporary directory removed afterwards, reading a file's lines,
// and logging through the shared root logger as a user would.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RootLogger/RootLoggerWrapper.h"

namespace testsupport {

// A fresh directory below TMPDIR (or /tmp), removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/sinks_test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
        }
        mPath = pattern;
    }
    ~TempDir() { removeTree(mPath); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

    static void removeTree(const std::string& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            for (const std::string& name : listDirectory(path)) {
                removeTree(path + "/" + name);
            }
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }

    // Entry names of a directory, without "." and "..", sorted.
    static std::vector<std::string> listDirectory(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* listing = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(listing);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string mPath;
};

inline bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's lines without their line feeds; a last line without one is kept as it is.
inline std::vector<std::string> readLines(const std::string& path) {
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One statement through the facade, as a user writes it.
inline void logLine(const std::string& message, tavrin::RootLoggerLevel::Level level = tavrin::RootLoggerLevel::Info,
                    const std::string& context = "test") {
    if (tavrin::RootLoggerWrapper::shouldLog(level)) {
        tavrin::RootLoggerWrapper::logMessage(message, level, __LINE__, __FILE__, __func__, context);
    }
}

}  // namespace testsupport
