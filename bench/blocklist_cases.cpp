// Worker time and memory of the privacy blocklist in its hard cases, one case per process so that
// the peak resident size belongs to that case alone:
//
//   blocklist_cases nested N     N entries aaa, aaaa, ... (prefixes of one another, longest first)
//                                over a 1 MB message of a's
//   blocklist_cases common       1,000 unrelated entries over a short message, many records
//   blocklist_cases additions N  N blockListString calls on the shared logger, with a sink
//   blocklist_cases interleaved N  the same, each followed by a statement
//
// Each case prints the library's time next to the plain masking rule's where that applies.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerWrapper;

const std::string kMask = "********";

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The plain rule, as cheap as it gets: entry by entry, each occurrence masked in a new string.
void plainMask(std::string& text, const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& entry : entries) {
        std::size_t position = text.find(entry);
        if (position == std::string::npos) {
            continue;
        }
        out.clear();
        std::size_t copied = 0;
        for (; position != std::string::npos; position = text.find(entry, copied)) {
            out.append(text, copied, position - copied);
            out += kMask;
            copied = position + entry.size();
        }
        out.append(text, copied);  // the rest
        text.swap(out);
    }
}

template <typename Body>
double timed(Body&& body) {
    const auto started = std::chrono::steady_clock::now();
    body();
    return seconds(std::chrono::steady_clock::now() - started);
}

int nested(int count) {
    std::vector<std::string> entries;
    for (int length = count + 2; length >= 3; --length) {
        entries.emplace_back(static_cast<std::size_t>(length), 'a');
    }
    const std::string message(1 << 20, 'a');
    RootLogger logger(nullptr);
    std::string plain = message;
    const double plainTime = timed([&] { plainMask(plain, entries); });
    const long before = peakKilobytes();
    std::string ours = message;
    const double ourTime = timed([&] { logger.filterStrings(ours, entries); });
    std::printf("nested %d entries, 1 MB of a's: library %.3f s, plain rule %.3f s, peak RSS +%ld MB, %s\n", count,
                ourTime, plainTime, (peakKilobytes() - before) / 1024, ours == plain ? "same result" : "DIFFERENT");
    return ours == plain ? 0 : 1;
}

int common() {
    std::vector<std::string> entries;
    entries.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        entries.push_back("token-" + std::to_string(i * 7919 % 100000) + "-x");
    }
    const std::string message = "request 4711 from 10.0.0.1 done in 12 ms by worker 3, user token-7919-x, ok";
    RootLogger logger(nullptr);
    const int rounds = 20000;
    std::size_t total = 0;
    const double ourTime = timed([&] {
        for (int i = 0; i < rounds; ++i) {
            std::string text = message;
            logger.filterStrings(text, entries);  // builds the matcher each call, as a caller's own list does
            total += text.size();
        }
    });
    std::string plainText;
    const double plainTime = timed([&] {
        for (int i = 0; i < rounds; ++i) {
            plainText = message;
            plainMask(plainText, entries);
            total += plainText.size();
        }
    });
    // The logger's own list compiles once: time the worker's masking through records.
    for (const std::string& entry : entries) {
        RootLoggerWrapper::blockListString(entry);
    }
    std::string filtered;
    const double workerTime = timed([&] {
        for (int i = 0; i < rounds; ++i) {
            filtered = RootLoggerWrapper::filterStrings(message);
        }
    });
    std::printf(
        "1000 unrelated entries, %zu-byte message: in-place call with its own list %.2f us, plain rule %.2f us, "
        "logger's list (round trip to the worker) %.2f us per message (%zu)\n",
        message.size(), ourTime / rounds * 1e6, plainTime / rounds * 1e6, workerTime / rounds * 1e6, total % 10);
    return filtered == plainText ? 0 : 1;
}

class CountingSink : public tavrin::ILogger {
public:
    void log(const std::string& /*line*/, const tavrin::LogComponents& /*components*/) override { ++mRecords; }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& /*info*/) override {}
    long mRecords = 0;  // worker-only
};

int additions(int count, bool interleaved) {
    auto sink = std::make_shared<CountingSink>();
    RootLoggerWrapper::registerLogger(sink);
    std::promise<double> startPromise;
    RootLoggerWrapper::getBlockListItems(
        [&](const std::vector<std::string>&) { startPromise.set_value(threadCpuSeconds()); });
    const double workerStart = startPromise.get_future().get();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        RootLoggerWrapper::blockListString("user-" + std::to_string(i) + "@example.org");
        if (interleaved) {
            RootLoggerWrapper::logMessage("login", tavrin::RootLoggerLevel::Info, 1, "f", "fn", "");
            // As a service would: one new string now and then, with the worker keeping up.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    // A record after the additions: the matcher is compiled for it.
    RootLoggerWrapper::logMessage("mail from user-1@example.org", tavrin::RootLoggerLevel::Info, 1, "f", "fn", "");
    std::promise<std::pair<double, std::size_t>> endPromise;
    RootLoggerWrapper::getBlockListItems([&](const std::vector<std::string>& items) {
        endPromise.set_value({threadCpuSeconds(), items.size()});
    });
    const auto [workerEnd, size] = endPromise.get_future().get();
    std::printf("%d additions%s (with their Debug records): worker CPU %.3f s, wall %.3f s, list %zu entries\n", count,
                interleaved ? ", each followed by a statement" : "", workerEnd - workerStart,
                seconds(std::chrono::steady_clock::now() - started), size);
    return size == static_cast<std::size_t>(count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (which == "nested" && count > 0) {
        return nested(count);
    }
    if (which == "common") {
        return common();
    }
    if ((which == "additions" || which == "interleaved") && count > 0) {
        return additions(count, which == "interleaved");
    }
    std::fprintf(stderr, "usage: %s nested N | common | additions N | interleaved N\n", argv[0]);
    return 2;
}
