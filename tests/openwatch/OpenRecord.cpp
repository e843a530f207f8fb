#include "OpenRecord.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "OpenEntries.h"

namespace fs = std::filesystem;

namespace {

// Both are constant-initialised, so that an open before main finds them ready.
std::atomic<OpenRecord*> gRecord{nullptr};
std::mutex gRecordMutex;  // guards the record's list and its end

// The test programs fork children: the entry points are resolved at the start, while the
// program has one thread (ResolveOpenEntries).
struct ResolveAtStart {
  ResolveAtStart() { ResolveOpenEntries(); }
} gResolveAtStart;

// `path` relative to `folder` (both lexically normal) where it lies in it, else "".
std::string Inside(const fs::path& path, const fs::path& folder) {
  const std::string relative = path.lexically_relative(folder).generic_string();
  return relative.empty() || relative.compare(0, 2, "..") == 0 ? "" : relative;
}

}  // namespace

bool OpenWatchActive() { return gRecord.load() != nullptr; }

void OpenWatchBefore(const char*) {}

void OpenWatchAfter(const char* kind, bool opened, const char* path) {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  OpenRecord* record = gRecord.load();
  if (record != nullptr) record->opens_.push_back({kind, opened, path});
}

OpenRecord::OpenRecord() {
  OpenRecord* none = nullptr;
  if (!gRecord.compare_exchange_strong(none, this)) std::abort();  // one record at a time
}

OpenRecord::~OpenRecord() {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  gRecord.store(nullptr);
}

std::vector<OpenedFile> OpenRecord::OpensIn(const std::string& folder) const {
  const fs::path given = fs::absolute(folder).lexically_normal();
  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  std::lock_guard<std::mutex> lock(gRecordMutex);
  std::vector<OpenedFile> in;
  for (const OpenedFile& open : opens_) {
    const fs::path path = fs::path(open.path).lexically_normal();
    std::string relative = Inside(path, given);
    if (relative.empty() && !ec) relative = Inside(path, real);
    if (!relative.empty()) in.push_back({open.kind, open.opened, relative});
  }
  return in;
}

void OpenRecord::Clear() {
  std::lock_guard<std::mutex> lock(gRecordMutex);
  opens_.clear();
}
