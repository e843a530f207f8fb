/*
 * Computes SHA-256 digests with Nettle, of a whole string in one update or of an open descriptor
 * read in 64 KiB pieces; both end in Hex, which finalizes the context and spells its 32 bytes as
 * 64 lower-case hex digits.
 */
#include "platform/FileDigest.h"

#include <cerrno>

#include <nettle/sha2.h>
#include <unistd.h>

namespace {

std::string Hex(sha256_ctx& context) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // High nibble first: the byte 0xa7 gives "a" then "7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return Hex(context);
}

bool Sha256HexOfOpenFile(int fd, std::string& hex, int64_t& bytes, int& error) {
  sha256_ctx context;
  sha256_init(&context);
  bytes = 0;
  error = 0;
  uint8_t buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) break;
    sha256_update(&context, static_cast<size_t>(n), buffer);
    bytes += n;
  }
  hex = Hex(context);
  return true;
}
