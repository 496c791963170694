/*
 * Appends each record to one path through a BufferedFileWriter. The writer does the opening,
 * buffering, error counting and reopening; this class only checks the path and forwards the
 * ILogger calls.
 */
#include "RootLogger/sinks/FileSink.h"

#include <stdexcept>

#include "RootLogger/sinks/internal/BufferedFileWriter.h"
#include "RootLogger/sinks/internal/LineLayout.h"

namespace tavrin::sinks {

FileSink::FileSink(const std::string& path, Layout layout)
    : mLayout(layout), mWriter(std::make_unique<internal::BufferedFileWriter>("FileSink")) {
    // An empty path is the only failure that throws; an open failure is left to the writer to
    // count and retry.
    if (path.empty()) {
        throw std::invalid_argument("FileSink: the file path is empty");
    }
    mWriter->open(path);
}

FileSink::~FileSink() = default;

void FileSink::reopen() {
    // This only marks the writer, and the reopen happens on the next write, so the call does no
    // I/O itself.
    mWriter->reopenBeforeNextWrite();
}

std::uint64_t FileSink::errorCount() const {
    return mWriter->errorCount();
}

void FileSink::log(const std::string& formattedLine, const tavrin::LogComponents& components) {
    try {
        mWriter->prepare(mLayout, formattedLine, components);
        mWriter->commit(internal::isErrorRecord(components));
    } catch (...) {
        // Out of memory while laying out the record: it is lost, the sink keeps going.
    }
}

void FileSink::clear() {}

void FileSink::shutdown() {
    mWriter->close();
}

void FileSink::flush() {
    mWriter->push();
}

void FileSink::getInfo(std::string& info) {
    try {
        info = mWriter->describe(mLayout);
    } catch (...) {
    }
}

}  // namespace tavrin::sinks
