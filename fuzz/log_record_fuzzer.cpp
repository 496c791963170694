// Whole records with arbitrary bytes in every field, through a registered sink, with a blocklist
// that changes from one input to the next: no blocklisted string may reach the sink in the clear,
// and the record must arrive once, with its line ending in its (masked) message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "RootLogger/ILogger.h"
#include "RootLogger/RootLogger.h"

namespace {

struct Delivered {
    std::string line;
    tavrin::LogComponents record;
};

class KeepingSink : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mDelivered.push_back({formattedLine, components});
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& /*info*/) override {}

    std::vector<Delivered> take() {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Delivered> taken;
        taken.swap(mDelivered);
        return taken;
    }

private:
    std::mutex mMutex;
    std::vector<Delivered> mDelivered;
};

struct Setup {
    Setup() : logger(new tavrin::RootLogger(nullptr)), sink(std::make_shared<KeepingSink>()) {
        logger->setTraceLevel(true);  // every level text passes, Unknown included
        logger->setCanLogPii(true);
        logger->registerLogger(sink);
        logger->flush();  // returns once the registration has run
    }
    tavrin::RootLogger* logger;  // never destroyed: its worker may still run when the fuzzer exits
    std::shared_ptr<KeepingSink> sink;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: '%s'\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    static int line = 1000000;  // tells this input's record from the logger's own
    fuzzsupport::FuzzInput input(data, size);

    setup.logger->clear();
    std::vector<std::string> blocked;
    const std::size_t count = input.byte() % 6;
    for (std::size_t i = 0; i < count; ++i) {
        std::string entry = input.text(16);
        if (entry.size() >= 3 && entry.find('*') == std::string::npos) {
            blocked.push_back(entry);  // an asterisk may be found again inside a mask: not checked
        }
        setup.logger->blockListString(std::move(entry));
    }
    tavrin::LogComponents record;
    for (std::string* field :
         {&record.mTime, &record.mLevel, &record.mThreadId, &record.mProcessId, &record.mExternalInputHintId,
          &record.mFileName, &record.mFunctionName, &record.mLogContext}) {
        *field = input.text(24);
    }
    if ((input.byte() & 1) != 0) {
        record.mFileName = "KZR";  // line feeds become blanks in these records
    }
    record.mLine = ++line;
    record.mMessage = input.rest();
    setup.logger->logMessage(record);
    setup.logger->flush();  // runs after the record's task

    int found = 0;
    for (const Delivered& delivered : setup.sink->take()) {
        if (delivered.record.mLine != line) {
            continue;
        }
        ++found;
        const std::string& message = delivered.record.mMessage;
        for (const std::string& entry : blocked) {
            if (message.find(entry) != std::string::npos) {
                fail("blocklisted string delivered in the clear", message);
            }
        }
        if (delivered.line.size() < message.size() ||
            delivered.line.compare(delivered.line.size() - message.size(), message.size(), message) != 0) {
            fail("line does not end with the message", delivered.line);
        }
    }
    if (found != 1) {
        fail("record not delivered exactly once", std::to_string(found));
    }
    return 0;
}
