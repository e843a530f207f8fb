#include "platform/FileDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/NativePath.h"

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context NewSha256() {
  Context context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string FinishHex(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

bool FileSha256(const std::string& path, std::string& hex) {
  hex.clear();
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  Context context = NewSha256();
  // Large blocks: a whole-head model's trees and volumes are read at disk speed.
  std::vector<unsigned char> block(1 << 20);
  bool ok = context != nullptr;
  size_t n = 0;
  while (ok && (n = std::fread(block.data(), 1, block.size(), file)) > 0)
    ok = EVP_DigestUpdate(context.get(), block.data(), n) == 1;
  const int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError != 0) {
    errno = readError;
    return false;
  }
  if (ok) hex = FinishHex(context.get());
  if (hex.empty()) {
    errno = EIO;
    return false;
  }
  return true;
}

std::string Sha256Hex(const std::string& bytes) {
  Context context = NewSha256();
  if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return "";
  return FinishHex(context.get());
}
