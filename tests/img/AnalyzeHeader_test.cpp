/*
 * Tests for the Analyze header code: write_header lays out a 348-byte ".hdr", open_header reads it
 * back into AnalyzeImageInfo and AnalyzeRange and sets the handle's status, and PeekAnalyzeHeader
 * and ClassifyHeaderFile inspect a header file without printing anything. Most tests write a good
 * header with write_header and read its bytes back. They then edit those bytes, for example by
 * reversing every field into the other byte order or by changing one field, and write them back.
 * Finally they check what the reader reports. The helpers read and write native-order values at
 * fixed byte offsets, so the offsets in these tests spell out the header layout.
 */
#include "img/AnalyzeHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "TestSupport.h"

namespace {

// Reads an int16 in host order at byte offset at. memcpy avoids unaligned and aliasing access, and
// nothing checks that at + 2 stays inside b.
int16_t I16(const std::vector<uint8_t>& b, int at) {
  int16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
int32_t I32(const std::vector<uint8_t>& b, int at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32(const std::vector<uint8_t>& b, int at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Setters write in host order, the same order write_header used on this machine, so an edited
// field stays in the header's byte order unless a test reverses it.
void SetI16(std::vector<uint8_t>& b, int at, int16_t v) { std::memcpy(b.data() + at, &v, 2); }
void SetI32(std::vector<uint8_t>& b, int at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void SetF32(std::vector<uint8_t>& b, int at, float v) { std::memcpy(b.data() + at, &v, 4); }

// Only depth, extents and fixed voxel sizes are set. The sizes 1.5, 2.0 and 0.5 are checked later
// at offsets 80, 84 and 88; every other field keeps its declared default.
AnalyzeImageInfo Info(int bits, int x, int y, int z) {
  AnalyzeImageInfo info;
  info.bits = bits;
  info.xDim = x;
  info.yDim = y;
  info.zDim = z;
  info.xVoxel = 1.5;
  info.yVoxel = 2.0;
  info.zVoxel = 0.5;
  return info;
}

// Sets only glmin and glmax; swapped keeps its declared default.
AnalyzeRange Range(int glmin, int glmax) {
  AnalyzeRange range;
  range.glmin = glmin;
  range.glmax = glmax;
  return range;
}


}  // namespace

// Only a lowercase ".img" or ".hdr" on the last path component is stripped. A name that is nothing
// but the extension (".img", "a/.hdr") stays, an extension in the directory part ("a.img/b")
// stays, a trailing ".gz" blocks it, and a backslash counts as a separator ("a\\b.img" becomes
// "a\\b").
TEST(AnalyzeHeaderTest, StripAnalyzeExtensionOnlyTakesImgOrHdrOfTheFilePart) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b.img", "a/b"},     {"a/b.hdr", "a/b"},       {"b.img", "b"},
      {"a/b.HDR", "a/b.HDR"}, {"a/b.img.gz", "a/b.img.gz"}, {".img", ".img"},
      {"a/.hdr", "a/.hdr"},   {"a.img/b", "a.img/b"},   {"a\\b.img", "a\\b"},
      {"a/b", "a/b"},
  };
  for (const auto& c : cases) {
    std::string name = c.in;
    StripAnalyzeExtension(name);
    EXPECT_EQ(name, c.out) << c.in;
  }
}

// The second call works on the first call's result: 02 01 04 03 reversed as one item gives 03 04
// 01 02, and 05 06 07 08 gives 08 07 06 05.
TEST(AnalyzeHeaderTest, SwapBytesReversesEachItem) {
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapBytes(b, 1, 2);  // two 16-bit items
  EXPECT_EQ(ToHex(std::vector<uint8_t>(b, b + 8)), "0201040305060708");
  SwapBytes(b, 2, 2);  // two 32-bit items
  EXPECT_EQ(ToHex(std::vector<uint8_t>(b, b + 8)), "0304010208070605");
}

// Worked values: 64 * 32 * 8 = 16384 at offset 32, four dimensions at 40, a fourth extent of 1 at
// 48, and 16 bits giving datatype 4 at 70. glmax 1000 sits at 140 ahead of glmin -5 at 144.
TEST(AnalyzeHeaderTest, WriteHeaderLaysOutTheFieldsByOffset) {
  TempFolder dir;
  std::string description(100, 'd');
  description[3] = '\\';
  ASSERT_EQ(write_header(dir.file("h.img"), Info(16, 64, 32, 8), description, Range(-5, 1000)), 0);
  std::vector<uint8_t> b = ReadFileBytes(dir.file("h.hdr"));
  ASSERT_EQ(b.size(), 348u);
  EXPECT_EQ(I32(b, 0), 348);
  EXPECT_EQ(I32(b, 32), 16384);
  EXPECT_EQ(b[38], 'r');
  EXPECT_EQ(I16(b, 40), 4);
  EXPECT_EQ(I16(b, 42), 64);
  EXPECT_EQ(I16(b, 44), 32);
  EXPECT_EQ(I16(b, 46), 8);
  EXPECT_EQ(I16(b, 48), 1);
  EXPECT_EQ(I16(b, 70), 4);
  EXPECT_EQ(I16(b, 72), 16);
  EXPECT_EQ(F32(b, 80), 1.5f);
  EXPECT_EQ(F32(b, 84), 2.0f);
  EXPECT_EQ(F32(b, 88), 0.5f);
  EXPECT_EQ(I32(b, 140), 1000);
  EXPECT_EQ(I32(b, 144), -5);
  // The 100-character description is cut to 79 bytes plus a zero at 227. The backslash at index 3
  // is kept as an ordinary byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[148])), description.substr(0, 79));
  EXPECT_EQ(b[148 + 79], 0);
  // Every byte outside the fields is zero.
  int nonZero = 0;
  // Each range is one written field; 140 to 227 covers glmax, glmin and the 80-byte description.
  for (int i = 0; i < 348; ++i) {
    bool inField = i < 4 || (i >= 32 && i < 36) || i == 38 || (i >= 40 && i < 50) || (i >= 70 && i < 74) ||
                   (i >= 80 && i < 92) || (i >= 140 && i < 228);
    if (!inField && b[i] != 0) ++nonZero;
  }
  EXPECT_EQ(nonZero, 0);

  // The datatype follows the depth: 1→1, 8→2, 16→4 and 32→8, while an unlisted depth such as 12
  // writes 0. A name already ending in ".hdr" gets no second extension, since "t.hdr" is read
  // back.
  const struct {
    int bits;
    int datatype;
  } types[] = {{1, 1}, {8, 2}, {16, 4}, {32, 8}, {12, 0}};
  for (const auto& t : types) {
    ASSERT_EQ(write_header(dir.file("t.hdr"), Info(t.bits, 1, 1, 1), "", Range(0, 0)), 0);
    EXPECT_EQ(I16(ReadFileBytes(dir.file("t.hdr")), 70), t.datatype) << t.bits;
  }
  // ".hdr" is appended to any other extension.
  ASSERT_EQ(write_header(dir.file("x.foo"), Info(8, 1, 1, 1), "", Range(0, 0)), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("x.foo.hdr")).size(), 348u);
}

// The writer prints nothing: its caller names the pair it writes, with the reason that
// errno keeps from the step that failed (a full device fails at the close).
TEST(AnalyzeHeaderTest, WriteHeaderFailsWithoutALineAndKeepsTheSystemsReason) {
  TempFolder dir;
  // The link lets the header open succeed, so only the final flush meets the full device. This
  // needs a system that provides /dev/full.
  std::filesystem::create_symlink("/dev/full", dir.file("full.hdr"));
  const struct {
    const char* name;
    int status;
    int reason;
  } cases[] = {
      {"missing/h.hdr", kAnalyzeCannotCreateHeader, ENOENT},
      {"full.hdr", kAnalyzeHeaderCloseFailed, ENOSPC},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Cleared so a value left over from earlier calls cannot satisfy the check.
    errno = 0;
    const int status = write_header(dir.file(c.name), Info(16, 1, 1, 1), "", Range(0, 0));
    // Read at once, before the capture calls below, which do their own I/O and could overwrite
    // errno.
    const int reason = errno;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(AnalyzeHeaderTest, OpenHeaderReadsWhatWriteHeaderWrote) {
  TempFolder dir;
  // Written as "h" and opened as "h.img": both resolve to "h.hdr". glmax 65535 is the top of the
  // unsigned 16-bit range.
  ASSERT_EQ(write_header(dir.file("h"), Info(16, 64, 32, 8), "desc", Range(0, 65535)), 0);
  ImageFileHandle handle;
  AnalyzeImageInfo info;
  AnalyzeRange range;
  open_header(dir.file("h.img"), handle, info, range);
  EXPECT_EQ(handle.status, 0);
  EXPECT_NE(handle.header, nullptr);
  EXPECT_EQ(info.bits, 16);
  EXPECT_EQ(info.xDim, 64);
  EXPECT_EQ(info.yDim, 32);
  EXPECT_EQ(info.zDim, 8);
  EXPECT_EQ(info.xVoxel, 1.5);
  EXPECT_EQ(info.zVoxel, 0.5);
  EXPECT_EQ(range.glmin, 0);
  EXPECT_EQ(range.glmax, 65535);
  EXPECT_EQ(range.swapped, 0);
  // Closing clears header and leaves status at 0.
  CloseImageFile(handle);
  EXPECT_EQ(handle.status, 0);
  EXPECT_EQ(handle.header, nullptr);
}

TEST(AnalyzeHeaderTest, OpenHeaderAcceptsTheOtherByteOrder) {
  TempFolder dir;
  ASSERT_EQ(write_header(dir.file("be"), Info(16, 300, 2, 3), "", Range(-7, 4000)), 0);
  std::vector<uint8_t> b = ReadFileBytes(dir.file("be.hdr"));
  // Reversing every 4-byte and 2-byte field in place gives the same header in the other byte
  // order; the description and zero bytes need no change. An xDim of 300 has two different bytes,
  // so a missed swap would show.
  for (int at : {0, 32, 80, 84, 88, 140, 144}) std::reverse(b.begin() + at, b.begin() + at + 4);
  for (int at : {40, 42, 44, 46, 48, 70, 72}) std::reverse(b.begin() + at, b.begin() + at + 2);
  WriteFileBytes(dir.file("be.hdr"), b);

  ImageFileHandle handle;
  AnalyzeImageInfo info;
  AnalyzeRange range;
  open_header(dir.file("be.hdr"), handle, info, range);
  EXPECT_EQ(handle.status, 0);
  EXPECT_EQ(range.swapped, 1);
  EXPECT_EQ(info.bits, 16);
  EXPECT_EQ(info.xDim, 300);
  EXPECT_EQ(info.yDim, 2);
  EXPECT_EQ(info.zDim, 3);
  EXPECT_EQ(info.yVoxel, 2.0);
  EXPECT_EQ(range.glmin, -7);
  EXPECT_EQ(range.glmax, 4000);
  CloseImageFile(handle);
}

// The history block's orient (252) and SPM origin (253, five int16 at an odd offset):
// written as given, zero by default, and read back in either byte order.
TEST(AnalyzeHeaderTest, OrientAndOriginAreWrittenAndReadInEitherByteOrder) {
  TempFolder dir;
  ASSERT_EQ(write_header(dir.file("plain"), Info(16, 4, 5, 6), "", Range(0, 0)), 0);
  const std::vector<uint8_t> plain = ReadFileBytes(dir.file("plain.hdr"));
  // orient is one byte at 252 and origin is five int16 at 253 to 262, 11 bytes in all.
  for (int i = 252; i < 263; ++i) EXPECT_EQ(plain[i], 0) << i;

  AnalyzeImageInfo given = Info(16, 4, 5, 6);
  given.orient = 3;
  // 300 and -32768 use both bytes and the sign bit, so a wrong order or a sign error changes them.
  const int16_t origin[5] = {5, -6, 300, 1, -32768};
  std::copy(origin, origin + 5, given.origin);
  ASSERT_EQ(write_header(dir.file("h"), given, "", Range(0, 0)), 0);
  std::vector<uint8_t> b = ReadFileBytes(dir.file("h.hdr"));
  EXPECT_EQ(b[252], 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(I16(b, 253 + 2 * i), origin[i]) << i;
  // Nothing else moved.
  std::vector<uint8_t> rest = b;
  // Zeroing the 11 bytes and matching the plain header shows no other byte moved.
  std::fill(rest.begin() + 252, rest.begin() + 263, 0);
  EXPECT_EQ(rest, plain);

  // The same header in the other byte order.
  std::vector<uint8_t> be = b;
  for (int at : {0, 32, 80, 84, 88, 140, 144}) std::reverse(be.begin() + at, be.begin() + at + 4);
  // The origin values are swapped at their odd offsets; orient is a single byte and needs no swap.
  for (int at : {40, 42, 44, 46, 48, 70, 72, 253, 255, 257, 259, 261})
    std::reverse(be.begin() + at, be.begin() + at + 2);
  WriteFileBytes(dir.file("be.hdr"), be);

  for (const char* name : {"h.hdr", "be.hdr"}) {
    SCOPED_TRACE(name);
    ImageFileHandle handle;
    AnalyzeImageInfo info;
    AnalyzeRange range;
    open_header(dir.file(name), handle, info, range);
    EXPECT_EQ(handle.status, 0);
    EXPECT_EQ(info.orient, 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(info.origin[i], origin[i]) << i;
    EXPECT_EQ(info.yVoxel, 2.0);
    CloseImageFile(handle);
  }
}

// One defect per case, edited into a good 16-bit header; status, open file and messages.
TEST(AnalyzeHeaderTest, OpenHeaderRejectsOrWarnsAboutDefects) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // staysOpen tells whether the header is still open after the call. The size checks (short, long,
  // sizeof) and a 32-bit depth close it, while the dimension, voxel and range checks leave it open
  // with their status.
  const struct {
    const char* name;
    Edit edit;
    int status;
    bool staysOpen;
    const char* messages;  // "%s" is the header name
  } cases[] = {
      {"short", [](auto& b) { b.pop_back(); }, 211, false, "failed to read data from file %s\n"},
      {"long", [](auto& b) { b.push_back(0); }, 211, false, "more data than expected was found in file %s\n"},
      {"sizeof", [](auto& b) { SetI32(b, 0, 347); }, 206, false, "invalid header for file %s\n"},
      {"bits32", [](auto& b) { SetI16(b, 72, 32); }, 204, false, "cannot read 32 bit/pixel data from file %s\n"},
      {"bits1", [](auto& b) { SetI16(b, 72, 1); }, 0, true, ""},
      {"negdim", [](auto& b) { SetI16(b, 42, -64); }, 205, true,
       "invalid dimensions less than or equal to zero in header file %s\n"},
      {"zerovox", [](auto& b) { SetF32(b, 84, 0.0f); }, 208, true,
       "invalid voxel sizes less than or equal to zero in header file %s\n"},
      {"both", [](auto& b) { SetI16(b, 46, 0); SetF32(b, 80, -1.0f); }, 208, true,
       "invalid dimensions less than or equal to zero in header file %s\n"
       "invalid voxel sizes less than or equal to zero in header file %s\n"},
      {"maxbelowmin", [](auto& b) { SetI32(b, 144, 0); SetI32(b, 140, -1); }, 207, true,
       "global maximum is <= global minimum in header file %s\n"},
      {"maxoutofrange", [](auto& b) { SetI32(b, 144, -5); SetI32(b, 140, -32768); }, 207, true,
       "global maximum is out of possible range in header file %s\n"},
      {"range8bit", [](auto& b) { SetI16(b, 72, 8); SetI32(b, 144, 0); SetI32(b, 140, -1); }, 0, true, ""},
  };
  TempFolder dir;
  ASSERT_EQ(write_header(dir.file("good"), Info(16, 64, 32, 8), "", Range(0, 65535)), 0);
  const std::vector<uint8_t> good = ReadFileBytes(dir.file("good.hdr"));
  // Expected results per case: "both" prints two messages but reports only 208, the voxel status.
  // "maxoutofrange" prints only the range message although glmax -32768 is also below glmin -5.
  // "range8bit" shows that the same max-below-min pair draws nothing at 8 bits.
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    const std::string name = dir.file(std::string(c.name) + ".hdr");
    WriteFileBytes(name, bytes);
    ImageFileHandle handle;
    AnalyzeImageInfo info;
    AnalyzeRange range;
    testing::internal::CaptureStderr();
    open_header(name, handle, info, range);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected = c.messages;
    // Replaces every "%s" with the header path; "both" has two.
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, name);
    EXPECT_EQ(handle.status, c.status) << c.name;
    EXPECT_EQ(handle.header != nullptr, c.staysOpen) << c.name;
    EXPECT_EQ(err, expected) << c.name;
    // The stored -64 comes back as 64 in info even though the status reports the bad dimension.
    if (c.status == 205) {
      EXPECT_EQ(info.xDim, 64) << "absolute value of a negative extent";
    }
    CloseImageFile(handle);
  }
}

// The peek reads the bits per voxel and the extents in the header's own byte order, without a message,
// from any header open_header reads that far (also one it then refuses or warns about),
// and gives up quietly where open_header fails before that field.
TEST(AnalyzeHeaderTest, PeekAnalyzeHeaderReadsDepthAndExtentsQuietlyInEitherByteOrder) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // The same field reversal as in OpenHeaderAcceptsTheOtherByteOrder.
  const auto bigEndian = [](std::vector<uint8_t>& b) {
    for (int at : {0, 32, 80, 84, 88, 140, 144}) std::reverse(b.begin() + at, b.begin() + at + 4);
    for (int at : {40, 42, 44, 46, 48, 70, 72}) std::reverse(b.begin() + at, b.begin() + at + 2);
  };
  // Where read is false, the expected bitpix 0 and extents -1 are the values set before the call,
  // so the peek must leave its outputs untouched. In "negdim" the -64 comes back as 64 and a zero
  // extent stays 0.
  const struct {
    const char* name;
    Edit edit;
    bool read;
    int bitpix;
    std::vector<int> extents;  // x, y, z
  } cases[] = {
      {"good", [](auto&) {}, true, 16, {64, 32, 8}},
      {"float32", [](auto& b) { SetI16(b, 72, 32); }, true, 32, {64, 32, 8}},
      {"be64", [&](auto& b) { SetI16(b, 72, 64); bigEndian(b); }, true, 64, {64, 32, 8}},
      {"be8", [&](auto& b) { SetI16(b, 72, 8); bigEndian(b); }, true, 8, {64, 32, 8}},
      {"negdim", [](auto& b) { SetI16(b, 42, -64); SetI16(b, 46, 0); SetI16(b, 72, 32); }, true, 32, {64, 32, 0}},
      {"short", [](auto& b) { SetI16(b, 72, 32); b.pop_back(); }, false, 0, {-1, -1, -1}},
      {"long", [](auto& b) { SetI16(b, 72, 32); b.push_back(0); }, false, 0, {-1, -1, -1}},
      {"sizeof", [](auto& b) { SetI16(b, 72, 32); SetI32(b, 0, 347); }, false, 0, {-1, -1, -1}},
  };
  TempFolder dir;
  ASSERT_EQ(write_header(dir.file("good"), Info(16, 64, 32, 8), "", Range(0, 65535)), 0);
  const std::vector<uint8_t> good = ReadFileBytes(dir.file("good.hdr"));
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    WriteFileBytes(dir.file(std::string(c.name) + ".hdr"), bytes);
    int bitpix = 0;
    int extents[3] = {-1, -1, -1};
    testing::internal::CaptureStderr();
    // Named by the voxel file, as a source may be.
    EXPECT_EQ(PeekAnalyzeHeader(dir.file(std::string(c.name) + ".img"), bitpix, extents), c.read) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(bitpix, c.bitpix) << c.name;
    EXPECT_EQ(std::vector<int>(extents, extents + 3), c.extents) << c.name;
  }
  // A missing file and a directory with a header's name both give false.
  std::filesystem::create_directory(dir.file("folder.hdr"));
  for (const char* missing : {"none.hdr", "folder.hdr"}) {
    int bitpix = 0;
    int extents[3];
    EXPECT_FALSE(PeekAnalyzeHeader(dir.file(missing), bitpix, extents)) << missing;
  }
}

// What a file under a header's name holds, by its length and first bytes: 348 bytes are
// an Analyze header in either byte order (a NIfTI-1 ".hdr" too) or, with another first
// field, a foreign file whose first four bytes are told as stored (even where they start
// as gzip does); other lengths are told empty, gzip-compressed, NIfTI-2 (sizeof_hdr 540
// and its magic, in either byte order, at 540 bytes or more), short or long. A file that
// does not open is left to the open checks.
TEST(AnalyzeHeaderTest, ClassifyHeaderFileTellsWhatAHeaderFileHolds) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  using Kind = HeaderFileKind;
  // The first 12 bytes of a NIfTI-2 header as the layout gives them: sizeof_hdr 540
  // (0x21c), then the 8-byte magic of a pair's header or of a ".nii".
  const auto nifti2 = [](const char* magic, size_t size, bool bigEndian) {
    // Fills size bytes with zeros, writes 540 in the chosen order, then copies four bytes of the
    // three-character magic including its terminating zero, then four fixed bytes.
    return [=](std::vector<uint8_t>& b) {
      b.assign(size, 0);
      const std::vector<uint8_t> start = HexBytes(bigEndian ? "0000021c" : "1c020000");
      std::copy(start.begin(), start.end(), b.begin());
      std::memcpy(b.data() + 4, magic, 4);
      const uint8_t tail[4] = {0x0d, 0x0a, 0x1a, 0x0a};
      std::memcpy(b.data() + 8, tail, 4);
    };
  };
  // Fills every byte with (i * 151 + 7) mod 256 so that the body is not all zero, then puts the
  // gzip signature and deflate method in front.
  const auto gzip = [](size_t size) {
    return [=](std::vector<uint8_t>& b) {
      b.resize(size);
      for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 151 + 7);
      b[0] = 0x1f, b[1] = 0x8b, b[2] = 0x08, b[3] = 0x00;
    };
  };
  // Results by case: 348 bytes starting with 348 in either order are Analyze, and any other first
  // field is Foreign, even when it looks like gzip. An empty file is Empty, while 1f 8b alone is
  // Gzip and a lone 1f is Short. NIfTI-2 needs both 540 and the magic at 540 bytes or more, so 539
  // bytes or a wrong magic give Long. size is the full length, even 100000, and missing first
  // bytes read as zero.
  const struct {
    const char* name;
    Edit edit;
    Kind kind;
    int64_t size;
    std::vector<uint8_t> first;  // as stored
  } cases[] = {
      {"good", [](auto&) {}, Kind::kAnalyze, 348, {0x5c, 0x01, 0x00, 0x00}},
      {"big-endian", [](auto& b) { std::reverse(b.begin(), b.begin() + 4); }, Kind::kAnalyze, 348,
       {0x00, 0x00, 0x01, 0x5c}},
      {"NIfTI-1", [](auto& b) { std::memcpy(b.data() + 344, "ni1", 4); }, Kind::kAnalyze, 348,
       {0x5c, 0x01, 0x00, 0x00}},
      {"sizeof 347", [](auto& b) { SetI32(b, 0, 347); }, Kind::kForeign, 348, {0x5b, 0x01, 0x00, 0x00}},
      {"sizeof 0", [](auto& b) { SetI32(b, 0, 0); }, Kind::kForeign, 348, {0x00, 0x00, 0x00, 0x00}},
      {"gzip bytes, 348 of them", gzip(348), Kind::kForeign, 348, {0x1f, 0x8b, 0x08, 0x00}},
      {"empty", [](auto& b) { b.clear(); }, Kind::kEmpty, 0, {0x00, 0x00, 0x00, 0x00}},
      {"one byte", [](auto& b) { b.assign(1, 0x1f); }, Kind::kShort, 1, {0x1f, 0x00, 0x00, 0x00}},
      {"short", [](auto& b) { b.pop_back(); }, Kind::kShort, 347, {0x5c, 0x01, 0x00, 0x00}},
      {"gzip, short", gzip(40), Kind::kGzip, 40, {0x1f, 0x8b, 0x08, 0x00}},
      {"gzip, long", gzip(1000), Kind::kGzip, 1000, {0x1f, 0x8b, 0x08, 0x00}},
      {"gzip, two bytes", [](auto& b) { b = {0x1f, 0x8b}; }, Kind::kGzip, 2, {0x1f, 0x8b, 0x00, 0x00}},
      {"NIfTI-2 pair", nifti2("ni2", 540, false), Kind::kNifti2, 540, {0x1c, 0x02, 0x00, 0x00}},
      {"NIfTI-2 pair, big-endian", nifti2("ni2", 540, true), Kind::kNifti2, 540, {0x00, 0x00, 0x02, 0x1c}},
      {"NIfTI-2 single file", nifti2("n+2", 540 + 4 + 128, false), Kind::kNifti2, 672, {0x1c, 0x02, 0x00, 0x00}},
      {"NIfTI-2 cut short", [&](auto& b) { nifti2("ni2", 540, false)(b); b.pop_back(); }, Kind::kLong, 539,
       {0x1c, 0x02, 0x00, 0x00}},
      {"sizeof 540 without the magic", nifti2("ni1", 540, false), Kind::kLong, 540, {0x1c, 0x02, 0x00, 0x00}},
      {"long by a byte", [](auto& b) { b.push_back(0); }, Kind::kLong, 349, {0x5c, 0x01, 0x00, 0x00}},
      {"long, measured past what is read", [](auto& b) { b.resize(100000); }, Kind::kLong, 100000,
       {0x5c, 0x01, 0x00, 0x00}},
  };
  TempFolder dir;
  ASSERT_EQ(write_header(dir.file("written"), Info(16, 64, 32, 8), "", Range(0, 65535)), 0);
  const std::vector<uint8_t> good = ReadFileBytes(dir.file("written.hdr"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    // Each case gets its own stem (h0, h1, ...), so no file from an earlier case is reread.
    const std::string stem = dir.file("h" + std::to_string(n++));
    WriteFileBytes(stem + ".hdr", bytes);
    testing::internal::CaptureStderr();
    // Named by the voxel file, as a source may be.
    const HeaderFileClass found = ClassifyHeaderFile(stem + ".img");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Compared as int so that a mismatch prints as numbers.
    EXPECT_EQ(static_cast<int>(found.kind), static_cast<int>(c.kind));
    EXPECT_EQ(found.size, c.size);
    EXPECT_EQ(std::vector<uint8_t>(found.first, found.first + 4), c.first);
  }
  std::filesystem::create_directory(dir.file("folder.hdr"));
  // Neither a missing file nor a directory opens, so both are Unopened.
  for (const char* missing : {"none.hdr", "folder.hdr"}) {
    const HeaderFileClass found = ClassifyHeaderFile(dir.file(missing));
    EXPECT_EQ(static_cast<int>(found.kind), static_cast<int>(Kind::kUnopened)) << missing;
  }
}

TEST(AnalyzeHeaderTest, OpenHeaderReportsAMissingFile) {
  TempFolder dir;
  ImageFileHandle handle;
  AnalyzeImageInfo info;
  AnalyzeRange range;
  testing::internal::CaptureStderr();
  open_header(dir.file("none.img"), handle, info, range);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(handle.status, kAnalyzeTestOpenFailed);
  EXPECT_EQ(handle.header, nullptr);
  // The message names the ".hdr" path, not the ".img" name the call was given.
  EXPECT_EQ(err, "unable to open input file " + dir.file("none.hdr") + "\n");
}
