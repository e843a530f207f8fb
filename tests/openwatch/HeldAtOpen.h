#pragma once
// The variables that put the preload library (tests/app/OpenWatch.cpp) into a run of the
// program that a test starts (the environment of a StartedProcess), so that the run holds
// itself at a chosen open. For the test programs that define OPENWATCH_LIBRARY, the
// library's path.
#include <cstdlib>
#include <string>
#include <vector>

// The variables of a run that stops itself (SIGSTOP) before its first open of a path that
// ends with `suffix` (OPENWATCH_HOLD: several suffixes separated by "|" hold it in turn,
// a "*" stands for any part of a name).
inline std::vector<std::string> HeldAtOpen(const std::string& suffix) {
  std::vector<std::string> variables = {"OPENWATCH_HOLD=" + suffix, std::string("LD_PRELOAD=") + OPENWATCH_LIBRARY};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime wants to come first among the libraries; the library only
  // passes calls on, so it may come before.
  const char* asan = std::getenv("ASAN_OPTIONS");
  variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
#endif
  return variables;
}
