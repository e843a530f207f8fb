#pragma once
// The SHA-256 digest of a file's bytes, computed by Nettle (Debian's nettle-dev). The
// model folder's record keeps it for each tree and volume, so that a file whose bytes
// differ from the ones recorded (damaged, or another model's file of the same size) is
// told apart before any work. The digest is the one `sha256sum` prints.
#include <string>

// The SHA-256 digest of `bytes` (a file's, as the model folder's snapshot read them): 64
// lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);
