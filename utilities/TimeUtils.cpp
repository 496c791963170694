#include "utilities/TimeUtils.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Formatting a calendar time is the expensive part (localtime_r may take a lock and read the
// zone), so each thread keeps the text of the last second it formatted and only rewrites the
// milliseconds while the second stays the same.
struct SecondText {
    time_t second = -1;
    char date[32] = {};    // "YYYY-MM-DDTHH:MM:SS"
    std::size_t dateLength = 0;
    char zone[8] = {};     // "Z" or "+hh:mm"
    std::size_t zoneLength = 0;
};

void formatSecond(SecondText& cache, time_t second, bool local) {
    std::tm parts{};
    if (local) {
        localtime_r(&second, &parts);
    } else {
        gmtime_r(&second, &parts);
    }
    cache.dateLength = std::strftime(cache.date, sizeof cache.date, "%Y-%m-%dT%H:%M:%S", &parts);
    if (local) {
        long offset = parts.tm_gmtoff;
        const char sign = offset < 0 ? '-' : '+';
        if (offset < 0) {
            offset = -offset;
        }
        const int written = std::snprintf(cache.zone, sizeof cache.zone, "%c%02ld:%02ld", sign,
                                          (offset / 3600) % 100, (offset / 60) % 60);
        cache.zoneLength = written > 0 ? static_cast<std::size_t>(written) : 0;
    } else {
        cache.zone[0] = 'Z';
        cache.zoneLength = 1;
    }
    cache.second = second;
}

std::string currentTime(SecondText& cache, bool local) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        formatSecond(cache, now.tv_sec, local);
    }
    const long millis = now.tv_nsec / 1000000;
    char text[48];
    std::size_t length = cache.dateLength;
    std::memcpy(text, cache.date, length);
    text[length++] = '.';
    text[length++] = static_cast<char>('0' + millis / 100);
    text[length++] = static_cast<char>('0' + (millis / 10) % 10);
    text[length++] = static_cast<char>('0' + millis % 10);
    std::memcpy(text + length, cache.zone, cache.zoneLength);
    length += cache.zoneLength;
    return std::string(text, length);
}

}  // namespace

namespace TimeUtils {

std::string getCurrentTime() {
    thread_local SecondText cache;
    return currentTime(cache, false);
}

std::string getCurrentLocalTime() {
    thread_local SecondText cache;
    return currentTime(cache, true);
}

}  // namespace TimeUtils
