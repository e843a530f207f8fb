/*
 * Lists one folder's entries whose names match a wildcard: the native pattern is split at its last
 * '/', the folder is read with error codes (a missing one gives an empty list) and the matching
 * names are sorted.
 */
#include "platform/FileSearch.h"

#include <algorithm>
#include <filesystem>

#include "platform/NativePath.h"

namespace fs = std::filesystem;

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // star keeps the last '*' and resume the name position it covers up to; on a mismatch the '*'
  // takes one more character, so "a*c" matches "abxc" after two retries.
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindFiles(const std::string& pattern) {
  std::vector<std::string> names;
  std::string native = NativePath(pattern);
  size_t cut = native.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : native.substr(0, cut);
  std::string wildcard = cut == std::string::npos ? native : native.substr(cut + 1);
  // A pattern such as "/x*" is cut at position 0, and the empty folder then means the root.
  if (folder.empty()) folder = "/";

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    if (WildcardMatch(wildcard, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
