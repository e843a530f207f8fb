#pragma once
// The system's reason for a failed step, appended to the line that reports it.
#include <cstring>
#include <string>

// `line` followed by ": " and the system's wording of `error` (strerror: "File too
// large", "No space left on device"); `line` alone for 0, where the failing step gave
// no reason (a refusal of this program, which says why in a line of its own).
inline std::string WithReason(const std::string& line, int error) {
  return error != 0 ? line + ": " + std::strerror(error) : line;
}
