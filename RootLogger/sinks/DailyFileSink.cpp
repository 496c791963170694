/*
 * Keeps one file per local day, named from the base path's directory, stem and extension with the
 * date between. The constructor splits the base path and calls openDay. openDay computes the next
 * local midnight, points the shared BufferedFileWriter at the day's path, then prunes old day
 * files. log checks that midnight on each record, so the switch happens on the first record after
 * it, not on a timer.
 */
#include "RootLogger/sinks/DailyFileSink.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "RootLogger/sinks/internal/BufferedFileWriter.h"
#include "RootLogger/sinks/internal/LineLayout.h"

namespace tavrin::sinks {

namespace {

constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD

std::tm localDay(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm day{};
    localtime_r(&seconds, &day);
    return day;
}

// Checks only the shape (ten characters, dashes at 4 and 7, digits elsewhere), not the month or
// day ranges. "2026-12-13" passes; "2026-1-130" fails.
bool isDate(const std::string& text) {
    if (text.size() != kDateLength) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

DailyFileSink::DailyFileSink(const std::string& basePath, std::size_t maxFiles, Layout layout)
    : mMaxFiles(maxFiles), mLayout(layout), mWriter(std::make_unique<internal::BufferedFileWriter>("DailyFileSink")) {
    if (basePath.empty() || basePath.back() == '/') {
        throw std::invalid_argument("DailyFileSink: the base path \"" + basePath + "\" names no file");
    }
    // Example: "logs/app.log" gives directory "logs/", stem "app", extension ".log".
    // "archive.tar.gz" gives stem "archive.tar" and ".gz", since the last dot is used. ".hidden"
    // keeps its whole name as the stem, since a dot at 0 is not an extension.
    const std::size_t slash = basePath.find_last_of('/');
    mDirectory = slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? basePath : basePath.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        mStem = name;
    } else {
        mStem = name.substr(0, dot);
        mExtension = name.substr(dot);
    }
    openDay(std::chrono::system_clock::now());
}

DailyFileSink::~DailyFileSink() = default;

std::string DailyFileSink::dayFilePath(std::chrono::system_clock::time_point time) const {
    const std::tm day = localDay(time);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return mDirectory + mStem + "_" + date + mExtension;
}

std::uint64_t DailyFileSink::errorCount() const {
    return mWriter->errorCount();
}

void DailyFileSink::openDay(std::chrono::system_clock::time_point now) {
    // Builds the next local midnight: tomorrow at 00:00:00. Setting tm_isdst to -1 lets mktime
    // work out daylight saving itself. Example: 31 Dec 23:00 sets tm_mday to 32, which mktime
    // normalises to 1 Jan of the next year.
    std::tm midnight = localDay(now);
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_mday += 1;  // mktime normalises the month and year
    midnight.tm_isdst = -1;
    mNextDay = std::chrono::system_clock::from_time_t(std::mktime(&midnight));
    mWriter->open(dayFilePath(now));
    deleteOldDays();
}

void DailyFileSink::deleteOldDays() {
    if (mMaxFiles == 0) {
        return;
    }
    // Only the listing uses "."; the paths removed below stay as bare relative names.
    const std::string directory = mDirectory.empty() ? std::string(".") : mDirectory;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        mWriter->recordError("list", directory, errno);
        return;
    }
    // Day files sort by date when sorted by name.
    std::vector<std::string> days;
    const std::string prefix = mStem + "_";
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // A name matches only with exact length, prefix, extension and a date-shaped middle. For
        // stem "app" and ".log", that means "app_" + 10 + 4 = 18 characters, so other files in the
        // directory are never touched.
        if (name.size() == prefix.size() + kDateLength + mExtension.size() &&
            name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(prefix.size() + kDateLength, std::string::npos, mExtension) == 0 &&
            isDate(name.substr(prefix.size(), kDateLength))) {
            days.push_back(name);
        }
    }
    ::closedir(listing);
    // Because the dates are fixed-width, sorting by name is chronological, oldest first.
    std::sort(days.begin(), days.end());
    // Written as i + mMaxFiles rather than a subtraction, so there is no unsigned underflow when
    // there are fewer files than the limit. Example: five day files with maxFiles 3 removes
    // indices 0 and 1.
    for (std::size_t i = 0; i + mMaxFiles < days.size(); ++i) {
        const std::string path = mDirectory + days[i];
        // ENOENT means the file vanished between listing and removal, so it is not counted as an
        // error.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            mWriter->recordError("delete", path, errno);
        }
    }
}

void DailyFileSink::log(const std::string& formattedLine, const tavrin::LogComponents& components) {
    try {
        const auto now = std::chrono::system_clock::now();
        if (now >= mNextDay) {
            openDay(now);
        }
        mWriter->prepare(mLayout, formattedLine, components);
        // The Error flag lets the writer push an Error record to the kernel at once instead of
        // leaving it buffered.
        mWriter->commit(internal::isErrorRecord(components));
    } catch (...) {
        // Out of memory while laying out the record: it is lost, the sink keeps going.
    }
}

void DailyFileSink::clear() {}

void DailyFileSink::shutdown() {
    mWriter->close();
}

void DailyFileSink::flush() {
    mWriter->push();
}

void DailyFileSink::getInfo(std::string& info) {
    try {
        info = mWriter->describe(mLayout, "maxFiles=" + std::to_string(mMaxFiles));
    } catch (...) {
    }
}

}  // namespace tavrin::sinks
