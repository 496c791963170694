// End-to-end throughput to real files: the root logger with FileSink and RotatingFileSink next to
// spdlog's async logger with basic_file_sink_mt and rotating_file_sink_mt (10 MB files, 5 kept),
// same message, same run. A run counts from the first statement until every record is in the
// file and flushed to the kernel; afterwards the files are read back and checked: FileSink holds
// every record exactly once, whole and in order; the rotating sinks hold an unbroken run of the
// newest records, every file within the size limit.
//
// Statements are the statement macro (RLOG_INFO, formatted by {fmt} on the calling thread); spdlog
// formats the same message itself. Each scenario runs --repetitions times (default 3) and
// reports the median.
//
//   sinks_bench [--statements=N] [--repetitions=R] [--dir=DIRECTORY]
//
// Prints one table; exits with status 1 when a file misses, repeats or splits a record.

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RootLogger/Log.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/RotatingFileSink.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

#define BENCH_MESSAGE_FORMAT "Processed request batch {:07} for client session; all OK."
constexpr std::uint64_t kRotateBytes = std::uint64_t{10} * 1024 * 1024;
constexpr std::size_t kRotateFiles = 5;
constexpr std::size_t kSpdlogQueueSlots = 8192;

struct Settings {
    std::uint64_t statements = 1000000;
    int repetitions = 3;
    std::string dir;
};

void ourStatement(std::uint64_t i) {
    RLOG_INFO("bench", BENCH_MESSAGE_FORMAT, i);
}

void spdlogStatement(spdlog::logger& logger, std::uint64_t i) {
    logger.log(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, spdlog::level::info,
               BENCH_MESSAGE_FORMAT, i);
}

// Runs every task queued so far and then every sink's flush on the worker; waits for it.
bool ourDrainAndFlush() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    RootLoggerWrapper::getLoggerInfo([done](const std::vector<std::string>&) {
        RootLoggerWrapper::flush();  // on the worker: every sink's flush, directly
        done->set_value();
    });
    return finished.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
}

// --- Checking the files ---

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Walks the files oldest first and checks that the bench records form one unbroken, whole run
// ending with the last statement (and starting with the first when `everything`).
std::string checkRecords(const std::vector<std::string>& files, std::uint64_t statements, bool everything,
                         std::uint64_t maxBytes) {
    std::int64_t expected = -1;
    std::uint64_t seen = 0;
    for (const std::string& file : files) {
        if (maxBytes != 0 && fileSize(file) > maxBytes) {
            return file + " is larger than the limit";
        }
        for (const std::string& line : readLines(file)) {
            const std::size_t at = line.find("batch ");
            if (at == std::string::npos) {
                continue;  // the library's own records
            }
            if (line.compare(at + 13, std::string::npos, " for client session; all OK.") != 0) {
                return "split or damaged line in " + file + ": " + line.substr(0, 200);
            }
            const std::int64_t number = std::stoll(line.substr(at + 6, 7));
            if (expected >= 0 && number != expected) {
                return "record " + std::to_string(expected) + " missing or repeated in " + file;
            }
            if (expected < 0 && everything && number != 0) {
                return "the first records are missing";
            }
            expected = number + 1;
            ++seen;
        }
    }
    if (expected != static_cast<std::int64_t>(statements)) {
        return "the last record is missing (ends before " + std::to_string(statements) + ")";
    }
    if (everything && seen != statements) {
        return std::to_string(seen) + " records instead of " + std::to_string(statements);
    }
    return {};
}

std::vector<std::string> rotatedFiles(const std::string& path) {
    std::vector<std::string> files;
    for (std::size_t index = kRotateFiles; index >= 1; --index) {
        files.push_back(path + "." + std::to_string(index));
    }
    files.push_back(path);
    return files;
}

void removeFiles(const std::string& path) {
    for (const std::string& file : rotatedFiles(path)) {
        std::remove(file.c_str());
    }
}

// --- Scenarios: each returns records per second, or 0 after reporting a failure ---

struct Scenario {
    const char* name;
    bool rotating;
};

double ourRun(const Scenario& scenario, const Settings& settings, std::string& error) {
    const std::string path = settings.dir + "/ours_" + (scenario.rotating ? "rotating" : "file");
    removeFiles(path);
    std::shared_ptr<tavrin::ILogger> sink;
    if (scenario.rotating) {
        sink = std::make_shared<tavrin::sinks::RotatingFileSink>(path, kRotateBytes, kRotateFiles);
    } else {
        sink = std::make_shared<tavrin::sinks::FileSink>(path);
    }
    RootLoggerWrapper::registerLogger(sink);
    ourDrainAndFlush();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < settings.statements; ++i) {
        ourStatement(i);
    }
    const bool drained = ourDrainAndFlush();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    RootLoggerWrapper::unregisterLogger(sink);
    ourDrainAndFlush();
    error = drained ? checkRecords(scenario.rotating ? rotatedFiles(path) : std::vector<std::string>{path},
                                   settings.statements, !scenario.rotating, scenario.rotating ? kRotateBytes : 0)
                    : "the worker did not drain within the limit";
    removeFiles(path);
    return static_cast<double>(settings.statements) / took.count();
}

double spdlogRun(const Scenario& scenario, const Settings& settings, std::string& error) {
    const std::string path = settings.dir + "/spdlog_" + (scenario.rotating ? "rotating" : "file");
    removeFiles(path);
    std::chrono::duration<double> took{};
    {
        auto pool = std::make_shared<spdlog::details::thread_pool>(kSpdlogQueueSlots, 1);
        spdlog::sink_ptr sink;
        if (scenario.rotating) {
            sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kRotateBytes, kRotateFiles);
        } else {
            sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        }
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < settings.statements; ++i) {
            spdlogStatement(*logger, i);
        }
        logger->flush();  // queued behind every record
        logger.reset();
        pool.reset();  // drains the queue and joins the worker
        took = std::chrono::steady_clock::now() - start;
    }
    error = checkRecords(scenario.rotating ? rotatedFiles(path) : std::vector<std::string>{path}, settings.statements,
                         !scenario.rotating, scenario.rotating ? kRotateBytes : 0);
    removeFiles(path);
    return static_cast<double>(settings.statements) / took.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (startsWith(argv[i], "--statements=")) {
            settings.statements = std::strtoull(argv[i] + 13, nullptr, 10);
        } else if (startsWith(argv[i], "--repetitions=")) {
            settings.repetitions = std::max(1, std::atoi(argv[i] + 14));
        } else if (startsWith(argv[i], "--dir=")) {
            settings.dir = argv[i] + 6;
        } else {
            std::fprintf(stderr, "sinks_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (settings.statements == 0 || settings.statements > 9999999) {
        std::fprintf(stderr, "sinks_bench: --statements must be between 1 and 9999999\n");
        return 2;
    }
    if (settings.dir.empty()) {
        char pattern[] = "/tmp/sinks_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("sinks_bench: mkdtemp");
            return 1;
        }
        settings.dir = pattern;
    } else {
        ::mkdir(settings.dir.c_str(), 0755);
    }

    const Scenario scenarios[] = {{"file", false}, {"rotating 10MB x5", true}};
    int failures = 0;
    std::printf(
        "| sinks scenario (%llu records) | ours records/s | spdlog records/s | ours/spdlog | files complete |\n",
        static_cast<unsigned long long>(settings.statements));
    std::printf("|---|---|---|---|---|\n");
    for (const Scenario& scenario : scenarios) {
        std::vector<double> ours;
        std::vector<double> theirs;
        std::string problems;
        for (int r = 0; r < settings.repetitions; ++r) {
            std::string error;
            ours.push_back(ourRun(scenario, settings, error));
            if (!error.empty()) {
                problems += " ours: " + error + ";";
            }
            theirs.push_back(spdlogRun(scenario, settings, error));
            if (!error.empty()) {
                problems += " spdlog: " + error + ";";
            }
        }
        const double oursMedian = median(ours);
        const double theirsMedian = median(theirs);
        std::printf("| %s | %.0f | %.0f | %.2f | %s |\n", scenario.name, oursMedian, theirsMedian,
                    oursMedian / theirsMedian, problems.empty() ? "yes" : ("NO:" + problems).c_str());
        failures += problems.empty() ? 0 : 1;
    }
    RootLoggerWrapper::prepareExit();
    return failures == 0 ? 0 : 1;
}
