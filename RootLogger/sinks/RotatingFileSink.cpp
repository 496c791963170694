/*
 * Writes records to a size-bounded file through a BufferedFileWriter and renames the file to
 * numbered backups when the next line would go past maxBytes. log() lays the line out first so its
 * length is known, rotates if needed, then commits the line to whichever file is now open. Rename
 * failures other than a missing source go to the writer's error count.
 */
#include "RootLogger/sinks/RotatingFileSink.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "RootLogger/sinks/internal/BufferedFileWriter.h"
#include "RootLogger/sinks/internal/LineLayout.h"

namespace tavrin::sinks {

namespace {

std::string rotatedName(const std::string& path, std::size_t index) {
    return path + "." + std::to_string(index);
}

}  // namespace

RotatingFileSink::RotatingFileSink(const std::string& path, std::uint64_t maxBytes, std::size_t maxFiles, Layout layout)
    : mPath(path),
      mMaxBytes(maxBytes),
      mMaxFiles(maxFiles),
      mLayout(layout),
      mWriter(std::make_unique<internal::BufferedFileWriter>("RotatingFileSink")) {
    if (path.empty()) {
        throw std::invalid_argument("RotatingFileSink: the file path is empty");
    }
    if (maxBytes == 0) {
        throw std::invalid_argument("RotatingFileSink: maxBytes must be greater than 0");
    }
    mWriter->open(mPath);
}

RotatingFileSink::~RotatingFileSink() = default;

std::uint64_t RotatingFileSink::errorCount() const {
    return mWriter->errorCount();
}

void RotatingFileSink::log(const std::string& formattedLine, const tavrin::LogComponents& components) {
    try {
        const std::size_t length = mWriter->prepare(mLayout, formattedLine, components);
        const std::uint64_t size = mWriter->size();
        // size > 0 stops an empty file from rotating, so an oversized line gets a file of its own:
        // with maxBytes 100, size 0 and a 150-byte line, nothing rotates, and the next line
        // rotates.
        if (size > 0 && size + length > mMaxBytes) {
            rotate();
        }
        // Error records are pushed to the file at once rather than left in the buffer.
        mWriter->commit(internal::isErrorRecord(components));
    } catch (...) {
        // Out of memory while laying out the record: it is lost, the sink keeps going.
    }
}

void RotatingFileSink::rotate() {
    mWriter->close();
    // With no backups kept, the file is reopened truncated and its content is lost.
    if (mMaxFiles == 0) {
        mWriter->open(mPath, true);
        return;
    }
    // Oldest first, so that each rename lands on a name already moved on (the last one replaces
    // the oldest kept file).
    for (std::size_t index = mMaxFiles; index > 1; --index) {
        const std::string from = rotatedName(mPath, index - 1);
        if (std::rename(from.c_str(), rotatedName(mPath, index).c_str()) != 0 && errno != ENOENT) {
            mWriter->recordError("rename", from, errno);
        }
    }
    if (std::rename(mPath.c_str(), rotatedName(mPath, 1).c_str()) != 0 && errno != ENOENT) {
        mWriter->recordError("rename", mPath, errno);
    }
    mWriter->open(mPath);
}

void RotatingFileSink::clear() {}

void RotatingFileSink::shutdown() {
    mWriter->close();
}

void RotatingFileSink::flush() {
    mWriter->push();
}

void RotatingFileSink::getInfo(std::string& info) {
    try {
        info = mWriter->describe(mLayout,
                                 "maxBytes=" + std::to_string(mMaxBytes) + " maxFiles=" + std::to_string(mMaxFiles));
    } catch (...) {
    }
}

}  // namespace tavrin::sinks
