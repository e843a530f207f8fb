#pragma once
// The SHA-256 digest of a file's bytes, computed by Nettle (Debian's nettle-dev). The
// model folder's record keeps it for each tree and volume, so that a file whose bytes
// differ from the ones recorded (damaged, or another model's file of the same size) is
// told apart before any work. The digest is the one `sha256sum` prints.
#include <cstdint>
#include <string>

// The SHA-256 digest of `bytes` (a file's, as the model folder's snapshot read them): 64
// lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);

// The SHA-256 digest, as above, of what remains to be read of the open file `fd`, read to
// its end in pieces (never held whole). False, with `error` the system's number, where a
// read fails; `bytes` takes the number of bytes read.
bool Sha256HexOfOpenFile(int fd, std::string& hex, int64_t& bytes, int& error);
