#include "platform/FileDigest.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/NativePath.h"

namespace {

std::string Hex(sha256_ctx& context) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace

bool FileSha256(const std::string& path, std::string& hex) {
  hex.clear();
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  sha256_ctx context;
  sha256_init(&context);
  std::vector<uint8_t> block(64 * 1024);
  size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) sha256_update(&context, n, block.data());
  const int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError != 0) {
    errno = readError;
    return false;
  }
  hex = Hex(context);
  return true;
}

std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return Hex(context);
}
