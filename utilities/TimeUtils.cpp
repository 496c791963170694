/*
 * Produces UTC or local ISO 8601 time stamps with milliseconds. Each public function picks its own
 * per-thread cache, one for UTC and one for local time, so the two never reuse each other's text,
 * and passes it to writeTime. writeTime reads the real-time clock and calls formatSecond only when
 * the second has changed. It then copies the cached date, a dot, three millisecond digits and the
 * zone into the caller's buffer. The string versions write into a stack buffer of
 * kTimeTextCapacity and build the string from the returned length.
 */
#include "utilities/TimeUtils.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Formatting a calendar time is the expensive part (localtime_r may take a lock and read the
// zone), so each thread keeps the text of the last second it formatted and only rewrites the
// milliseconds while the second stays the same.
struct SecondText {
    // -1 makes the first call on a thread format, since the clock reads a later second.
    time_t second = -1;
    char date[32] = {};  // "YYYY-MM-DDTHH:MM:SS"
    std::size_t dateLength = 0;
    char zone[8] = {};  // "Z" or "+hh:mm"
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
        // Hours and minutes of the offset: 19800 s (UTC+5:30) gives 19800/3600 = 5 and
        // (19800/60)%60 = 30, so "+05:30".
        const int written = std::snprintf(cache.zone, sizeof cache.zone, "%c%02ld:%02ld", sign, (offset / 3600) % 100,
                                          (offset / 60) % 60);
        cache.zoneLength = written > 0 ? static_cast<std::size_t>(written) : 0;
    } else {
        cache.zone[0] = 'Z';
        cache.zoneLength = 1;
    }
    cache.second = second;
}

std::size_t writeTime(SecondText& cache, bool local, char* buffer, std::size_t capacity) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        formatSecond(cache, now.tv_sec, local);
    }
    // The date, 4 bytes for ".mmm", then the zone: 19+4+1 = 24 for UTC and 19+4+6 = 29 for local.
    // A smaller capacity writes nothing and returns 0, which the string versions turn into an
    // empty string.
    const std::size_t length = cache.dateLength + 4 + cache.zoneLength;
    if (capacity < length) {
        return 0;
    }
    const long millis = now.tv_nsec / 1000000;
    char* out = buffer;
    std::memcpy(out, cache.date, cache.dateLength);
    out += cache.dateLength;
    *out++ = '.';
    *out++ = static_cast<char>('0' + millis / 100);
    *out++ = static_cast<char>('0' + (millis / 10) % 10);
    *out++ = static_cast<char>('0' + millis % 10);
    std::memcpy(out, cache.zone, cache.zoneLength);
    return length;
}

SecondText& utcCache() {
    thread_local SecondText cache;
    return cache;
}

SecondText& localCache() {
    thread_local SecondText cache;
    return cache;
}

}  // namespace

namespace TimeUtils {

std::string getCurrentTime() {
    char text[kTimeTextCapacity];
    return std::string(text, writeTime(utcCache(), false, text, sizeof text));
}

std::string getCurrentLocalTime() {
    char text[kTimeTextCapacity];
    return std::string(text, writeTime(localCache(), true, text, sizeof text));
}

std::size_t writeCurrentTime(char* buffer, std::size_t capacity) {
    return writeTime(utcCache(), false, buffer, capacity);
}

std::size_t writeCurrentLocalTime(char* buffer, std::size_t capacity) {
    return writeTime(localCache(), true, buffer, capacity);
}

}  // namespace TimeUtils
