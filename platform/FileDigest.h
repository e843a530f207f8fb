#pragma once
// The SHA-256 digest of a file's bytes, computed by Nettle (Debian's nettle-dev). The
// model folder's record keeps it for each tree and volume, so that a file whose bytes
// differ from the ones recorded (damaged, or another model's file of the same size) is
// told apart before any work. The digest is the one `sha256sum` prints.
#include <string>

// Reads the whole file `path` names (the program's spelling) and sets `hex` to its
// SHA-256 digest, 64 lower-case hexadecimal digits. False, `hex` empty and errno the
// system's reason, when the file does not open or a read fails.
bool FileSha256(const std::string& path, std::string& hex);

// The SHA-256 digest of `bytes`, as above.
std::string Sha256Hex(const std::string& bytes);
