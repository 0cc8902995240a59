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

}  // namespace

std::tm systemLocalTime() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        throw std::runtime_error("cannot read the system clock");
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
    return local;
}

std::string formatTimeKey(const std::tm& localTime) {
    return formatTime(localTime, "%Y%m%d%H%M%S");
}

std::string formatLogTime(const std::tm& localTime) {
    // "%F %T" spelled out: the Windows C runtime (msvcrt) knows neither shorthand.
    return formatTime(localTime, "%Y-%m-%d %H:%M:%S");
}

}  // namespace vesquin
