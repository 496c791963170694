// An application of the installed sinks library: a session with a ring buffer and a file, one
// statement, and the check that both received it. Prints which libRootLogger and
// libRootLoggerSinks were loaded, so that the caller can make sure they are the installed ones.

// Every installed header of the sinks library, so that one missing from the install shows here.
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/ConsoleSink.h"
#include "RootLogger/sinks/DailyFileSink.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/Layout.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "RootLogger/sinks/RingBufferSink.h"
#include "RootLogger/sinks/RotatingFileSink.h"
#include "RootLogger/sinks/SinksExport.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string loaded(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(name, slash) != std::string::npos) {
            return line.substr(slash);
        }
    }
    return "(not found)";
}

}  // namespace

int main() {
    const std::string path = "/tmp/rootlogger_sinks_consumer_" + std::to_string(::getpid()) + ".log";
    auto ring = std::make_shared<tavrin::sinks::RingBufferSink>(10);
    {
        tavrin::sinks::LoggingSession session({ring, std::make_shared<tavrin::sinks::FileSink>(path)});
        if (tavrin::RootLoggerWrapper::shouldLog(tavrin::RootLoggerLevel::Info)) {
            tavrin::RootLoggerWrapper::logMessage("hello from the sinks consumer", tavrin::RootLoggerLevel::Info,
                                                  __LINE__, __FILE__, __func__, "consumer");
        }
    }
    std::ifstream file(path);
    std::string first;
    std::getline(file, first);
    std::remove(path.c_str());
    std::cout << "libRootLogger: " << loaded("libRootLogger.so") << '\n'
              << "libQBXUtilities: " << loaded("libQBXUtilities.so") << '\n'
              << "libRootLoggerSinks: " << loaded("libRootLoggerSinks.so") << '\n'
              << "C++: " << __cplusplus << '\n';
    const bool ok = !ring->lines().empty() &&
                    ring->lines()[0].find("hello from the sinks consumer") != std::string::npos &&
                    first.find("hello from the sinks consumer") != std::string::npos;
    if (!ok) {
        std::cerr << "sinks consumer: the statement did not reach the ring buffer and the file\n";
    }
    return ok ? 0 : 1;
}
