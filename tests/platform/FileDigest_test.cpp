#include "platform/FileDigest.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

// The SHA-256 examples of FIPS 180-2 (its appendix B): the empty message, "abc" and the
// two-block message.
TEST(FileDigestTest, GivesTheStandardsDigestsOfTextAndFiles) {
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Sha256Hex(c.bytes), c.digest);
  }
}

// A file of 3 MiB and 5 bytes gives the digest Python's hashlib gives of the file.
TEST(FileDigestTest, GivesHashlibsDigestOfALargeFile) {
  TempFolder tmp;
  std::string bytes(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  WriteFileText(tmp.file("big"), bytes);
  const ProcessResult reference = RunPython(
      "import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest(), end='')",
      {tmp.file("big")});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(Sha256Hex(bytes), reference.out);
}

}  // namespace
