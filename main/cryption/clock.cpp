#include "cryption/clock.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vesquin {

namespace {

std::string formatTime(const std::tm& localTime, const char* pattern) {
    // Wide enough for any year an int can hold.
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, pattern, &localTime);
    if (length == 0) {
        throw std::runtime_error(std::string("cannot format the time with ") + pattern);
    }
    return std::string(text, length);
}

// The usual time written digit by digit, as strftime would write it, which costs a many
// files' batch more than their names do; empty for a time outside four-digit years or with a
// field out of its range, which strftime is left to write.
std::string formatDigits(const std::tm& time, bool spaced) {
    const int year = time.tm_year + 1900;
    const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    if (!within(year, 1000, 9999) || !within(time.tm_mon, 0, 11) || !within(time.tm_mday, 1, 31) ||
        !within(time.tm_hour, 0, 23) || !within(time.tm_min, 0, 59) ||
        !within(time.tm_sec, 0, 60)) {
        return {};
    }
    std::string text;
    text.reserve(19);
    const auto put = [&text](int value, int digits) {
        if (digits == 4) {
            text += static_cast<char>('0' + value / 1000);
            text += static_cast<char>('0' + value / 100 % 10);
        }
        text += static_cast<char>('0' + value / 10 % 10);
        text += static_cast<char>('0' + value % 10);
    };
    const auto separate = [&text, spaced](char separator) {
        if (spaced) {
            text += separator;
        }
    };
    put(year, 4);
    separate('-');
    put(time.tm_mon + 1, 2);
    separate('-');
    put(time.tm_mday, 2);
    separate(' ');
    put(time.tm_hour, 2);
    separate(':');
    put(time.tm_min, 2);
    separate(':');
    put(time.tm_sec, 2);
    return text;
}

}  // namespace

// A batch asks the time several times for each of its files: within one second the answer
// is the one given last.
std::tm systemLocalTime() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        throw std::runtime_error("cannot read the system clock");
    }
    thread_local std::time_t lastAsked = -1;
    thread_local std::tm lastAnswer{};
    if (now == lastAsked) {
        return lastAnswer;
    }
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) {
        throw std::system_error(EINVAL, std::generic_category(), "cannot convert to local time");
    }
#else
    if (localtime_r(&now, &local) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot convert to local time");
    }
#endif
    lastAsked = now;
    lastAnswer = local;
    return local;
}

std::string formatTimeKey(const std::tm& localTime) {
    std::string digits = formatDigits(localTime, false);
    return digits.empty() ? formatTime(localTime, "%Y%m%d%H%M%S") : digits;
}

std::string formatLogTime(const std::tm& localTime) {
    std::string digits = formatDigits(localTime, true);
    // "%F %T" spelled out: the Windows C runtime (msvcrt) knows neither shorthand.
    return digits.empty() ? formatTime(localTime, "%Y-%m-%d %H:%M:%S") : digits;
}

}  // namespace vesquin
