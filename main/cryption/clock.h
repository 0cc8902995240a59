#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace vesquin {

// The local time, broken down; a seam so that tests can fix the instant.
using LocalClock = std::function<std::tm()>;

std::tm systemLocalTime();

// "%Y%m%d%H%M%S": the 14 digits of a time key, e.g. 20240131091500.
std::string formatTimeKey(const std::tm& localTime);
// "%F %T": the time in the console trace and the activity log, e.g. 2024-01-31 09:15:00.
std::string formatLogTime(const std::tm& localTime);

}  // namespace vesquin
