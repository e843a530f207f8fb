#include "img/AnalyzeHeader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "numerics/TextFunctions.h"
#include "platform/ConsoleStreams.h"
#include "platform/HostAssumptions.h"
#include "platform/NativePath.h"

namespace {

// Field offsets of the 348-byte header (see the grammar in the header file).
constexpr int kSizeofHdr = 0;
constexpr int kExtents = 32;
constexpr int kRegular = 38;
constexpr int kDim = 40;  // dim[0] .. dim[4], int16 each
constexpr int kDatatype = 70;
constexpr int kBitpix = 72;
constexpr int kPixdim1 = 80;  // pixdim[1] .. pixdim[3], float32 each
constexpr int kGlmax = 140;
constexpr int kGlmin = 144;
constexpr int kDescrip = 148;
constexpr int kDescripLength = 80;
constexpr int kOrient = 252;
constexpr int kOriginator = 253;  // five int16 as SPM reads it (unaligned)

int16_t GetI16(const unsigned char* h, int offset) {
  int16_t v;
  std::memcpy(&v, h + offset, 2);
  return v;
}
int32_t GetI32(const unsigned char* h, int offset) {
  int32_t v;
  std::memcpy(&v, h + offset, 4);
  return v;
}
float GetF32(const unsigned char* h, int offset) {
  float v;
  std::memcpy(&v, h + offset, 4);
  return v;
}
void PutI16(unsigned char* h, int offset, int16_t v) { std::memcpy(h + offset, &v, 2); }
void PutI32(unsigned char* h, int offset, int32_t v) { std::memcpy(h + offset, &v, 4); }
void PutF32(unsigned char* h, int offset, float v) { std::memcpy(h + offset, &v, 4); }

int16_t Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu)); }

int DatatypeForBits(int bits) {
  switch (bits) {
    case 1: return 1;
    case 8: return 2;
    case 16: return 4;
    case 32: return 8;
    default: return 0;
  }
}

}  // namespace

void SwapBytes(void* p, int k, int n) {
  unsigned char* bytes = static_cast<unsigned char*>(p);
  const int width = 2 * k;
  for (int item = 0; item < n; ++item) {
    unsigned char* b = bytes + static_cast<size_t>(item) * width;
    for (int i = 0, j = width - 1; i < j; ++i, --j) {
      unsigned char t = b[i];
      b[i] = b[j];
      b[j] = t;
    }
  }
}

int SwapAnalyzeHeader(unsigned char header[kAnalyzeHeaderSize]) {
  if (GetI32(header, kSizeofHdr) == kAnalyzeHeaderSize) return 0;
  SwapBytes(header + kSizeofHdr, 2, 1);
  if (GetI32(header, kSizeofHdr) != kAnalyzeHeaderSize) return -1;
  SwapBytes(header + kExtents, 2, 1);
  SwapBytes(header + kDim, 1, 5);
  SwapBytes(header + kDatatype, 1, 1);
  SwapBytes(header + kBitpix, 1, 1);
  SwapBytes(header + kPixdim1, 2, 3);
  SwapBytes(header + kGlmax, 2, 1);
  SwapBytes(header + kGlmin, 2, 1);
  SwapBytes(header + kOriginator, 1, 5);
  return 1;
}

void StripAnalyzeExtension(std::string& name) {
  size_t slash = name.rfind('/');
  size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // No '.' in the file part, or only a leading one: nothing to strip.
  if (dot == std::string::npos || dot <= fileStart) return;
  std::string tail = name.substr(dot);
  if (tail == ".img" || tail == ".hdr") name.erase(dot);
}

namespace {

// Something is there, but no regular file: a folder opens too, and a pipe would wait.
bool ThereButNoFile(const std::string& name) {
  std::error_code ec;
  const std::filesystem::file_status type = std::filesystem::status(NativePath(name), ec);
  return !ec && std::filesystem::exists(type) && !std::filesystem::is_regular_file(type);
}

}  // namespace

int TestOpenFile(const std::string& name) {
  if (ThereButNoFile(name)) return kAnalyzeTestOpenFailed;
  std::FILE* f = OpenFile(name, "rb");
  if (!f) return kAnalyzeTestOpenFailed;
  return std::fclose(f) == 0 ? kAnalyzeOk : kAnalyzeCloseFailed;
}

int fclose_decompress(std::FILE* file, int /*compressed: files are always plain*/) {
  return std::fclose(file) == 0 ? kAnalyzeOk : kAnalyzeCloseFailed;
}

std::FILE* OpenImageFile(const std::string& name, int* compressed, int* status) {
  *compressed = 0;
  // One open serves as the test open and the open: what is not a regular file is refused
  // before it is opened, and what fails to open fails the test.
  if (ThereButNoFile(name)) {
    *status = kAnalyzeTestOpenFailed;
    return nullptr;
  }
  std::FILE* f = OpenFile(name, "rb");
  *status = f ? kAnalyzeOk : kAnalyzeTestOpenFailed;
  return f;
}

void CloseImageFile(ImageFileHandle& handle) {
  handle.status = kAnalyzeOk;
  if (handle.header) {
    handle.status = fclose_decompress(handle.header, handle.headerCompressed);
    handle.header = nullptr;
  }
  if (handle.data) {
    int result = fclose_decompress(handle.data, handle.dataCompressed);
    handle.data = nullptr;
    if (result != kAnalyzeOk) handle.status = result;
  }
}

void open_header(const std::string& name, ImageFileHandle& handle, AnalyzeImageInfo& info,
                 AnalyzeRange& range) {
  handle.data = nullptr;
  handle.header = nullptr;
  handle.status = kAnalyzeOk;

  // A std::string copy cannot fail quietly (it throws), so status 1 is not reached here.
  std::string headerName = name;
  StripAnalyzeExtension(headerName);
  headerName += ".hdr";
  const std::string shownName = ShownPath(headerName);  // the name as this layer's lines show it
  const char* hn = shownName.c_str();

  handle.header = OpenImageFile(headerName, &handle.headerCompressed, &handle.status);
  if (!handle.header) {
    PrintProblemF("unable to open input file %s", hn);
    return;
  }

  auto closeWith = [&handle](int status) {
    fclose_decompress(handle.header, handle.headerCompressed);
    handle.header = nullptr;
    handle.status = status;
  };

  unsigned char h[kAnalyzeHeaderSize];
  if (std::fread(h, 1, sizeof h, handle.header) != sizeof h) {
    PrintProblemF("failed to read data from file %s", hn);
    closeWith(kAnalyzeBadHeaderLength);
    return;
  }
  if (std::fgetc(handle.header) != EOF) {
    PrintProblemF("more data than expected was found in file %s", hn);
    closeWith(kAnalyzeBadHeaderLength);
    return;
  }

  int swapped = SwapAnalyzeHeader(h);
  if (swapped < 0) {
    PrintProblemF("invalid header for file %s", hn);
    closeWith(kAnalyzeBadSizeofHdr);
    return;
  }

  const int bitpix = GetI16(h, kBitpix);
  const int dim1 = GetI16(h, kDim + 2), dim2 = GetI16(h, kDim + 4), dim3 = GetI16(h, kDim + 6);
  const float pix1 = GetF32(h, kPixdim1), pix2 = GetF32(h, kPixdim1 + 4), pix3 = GetF32(h, kPixdim1 + 8);
  range.swapped = swapped;
  info.bits = bitpix;
  info.xDim = std::abs(dim1);
  info.yDim = std::abs(dim2);
  info.zDim = std::abs(dim3);
  info.xVoxel = std::fabs(static_cast<double>(pix1));
  info.yVoxel = std::fabs(static_cast<double>(pix2));
  info.zVoxel = std::fabs(static_cast<double>(pix3));
  info.orient = h[kOrient];
  for (int i = 0; i < 5; ++i) info.origin[i] = GetI16(h, kOriginator + 2 * i);

  if (!ReadableBitpix(bitpix)) {
    PrintProblemF("cannot read %i bit/pixel data from file %s", bitpix, hn);
    closeWith(kAnalyzeBadBitpix);
    return;
  }
  if (!(dim1 > 0 && dim2 > 0 && dim3 > 0)) {
    PrintProblemF("invalid dimensions less than or equal to zero in header file %s", hn);
    handle.status = kAnalyzeBadDimensions;
  }
  if (!(pix1 > 0 && pix2 > 0 && pix3 > 0)) {
    PrintProblemF("invalid voxel sizes less than or equal to zero in header file %s", hn);
    handle.status = kAnalyzeBadVoxelSize;
  }

  range.glmin = GetI32(h, kGlmin);
  range.glmax = GetI32(h, kGlmax);
  if (bitpix == 16) {
    if (range.glmin >= 0 && range.glmax < 0) {
      PrintProblemF("global maximum is <= global minimum in header file %s", hn);
      handle.status = kAnalyzeBadRange;
    } else if (range.glmin < 0 && range.glmax <= -32768) {
      PrintProblemF("global maximum is out of possible range in header file %s", hn);
      handle.status = kAnalyzeBadRange;
    }
  }
}

namespace {

// The header file of `name` (named as open_header names it), opened for reading without
// a message; null where it does not open or is no regular file.
std::FILE* OpenHeaderOf(const std::string& name) {
  std::string headerName = name;
  StripAnalyzeExtension(headerName);
  headerName += ".hdr";
  int status = kAnalyzeOk;
  int compressed = 0;
  return OpenImageFile(headerName, &compressed, &status);
}

// The 348 bytes of the header of `name`, read without a message; false where open_header
// fails before it looks at them: the header does not open or is no regular file, or is
// not exactly 348 bytes.
bool ReadHeaderBytes(const std::string& name, unsigned char (&h)[kAnalyzeHeaderSize]) {
  std::FILE* f = OpenHeaderOf(name);
  if (!f) return false;
  const bool whole = std::fread(h, 1, sizeof h, f) == sizeof h && std::fgetc(f) == EOF;
  fclose_decompress(f, 0);
  return whole;
}

constexpr int kNifti2Size = 540;

// sizeof_hdr 540 in either byte order, then the magic of a NIfTI-2 pair's header ("ni2\0")
// or of a single ".nii" file ("n+2\0").
bool StartsAsNifti2(const unsigned char* h) {
  unsigned char sizeofHdr[4];
  std::memcpy(sizeofHdr, h + kSizeofHdr, 4);
  if (GetI32(sizeofHdr, 0) != kNifti2Size) {
    SwapBytes(sizeofHdr, 2, 1);
    if (GetI32(sizeofHdr, 0) != kNifti2Size) return false;
  }
  return std::memcmp(h + 4, "ni2", 4) == 0 || std::memcmp(h + 4, "n+2", 4) == 0;
}

}  // namespace

bool PeekAnalyzeHeader(const std::string& name, int& bitpix, int (&extents)[3]) {
  unsigned char h[kAnalyzeHeaderSize];
  if (!ReadHeaderBytes(name, h) || SwapAnalyzeHeader(h) < 0) return false;
  bitpix = GetI16(h, kBitpix);
  for (int i = 0; i < 3; ++i) extents[i] = std::abs(GetI16(h, kDim + 2 * (i + 1)));  // as open_header reads them
  return true;
}

HeaderFileClass ClassifyHeaderFile(const std::string& name) {
  HeaderFileClass result;
  std::FILE* f = OpenHeaderOf(name);
  if (!f) return result;
  unsigned char h[kNifti2Size];
  const size_t got = std::fread(h, 1, sizeof h, f);
  long size = static_cast<long>(got);
  bool measured = !std::ferror(f);
  // A file that fills the buffer is measured by its end.
  if (measured && got == sizeof h) measured = std::fseek(f, 0, SEEK_END) == 0 && (size = std::ftell(f)) >= 0;
  fclose_decompress(f, 0);
  if (!measured) return result;  // left to the reader, which says why
  result.size = size;
  std::memcpy(result.first, h, std::min<size_t>(got, sizeof result.first));

  if (size == kAnalyzeHeaderSize) {
    result.kind = SwapAnalyzeHeader(h) < 0 ? HeaderFileKind::kForeign : HeaderFileKind::kAnalyze;
  } else if (size == 0) {
    result.kind = HeaderFileKind::kEmpty;
  } else if (size >= 2 && h[0] == 0x1f && h[1] == 0x8b) {
    result.kind = HeaderFileKind::kGzip;
  } else if (size >= kNifti2Size && StartsAsNifti2(h)) {
    result.kind = HeaderFileKind::kNifti2;
  } else {
    result.kind = size < kAnalyzeHeaderSize ? HeaderFileKind::kShort : HeaderFileKind::kLong;
  }
  return result;
}

int write_header(const std::string& name, const AnalyzeImageInfo& info, const std::string& description,
                 const AnalyzeRange& range) {
  std::string headerName = name;
  size_t dot = name.rfind('.');
  std::string tail = dot == std::string::npos ? name : name.substr(dot);
  if (tail != ".hdr") {
    StripAnalyzeExtension(headerName);
    headerName += ".hdr";
  }
  unsigned char h[kAnalyzeHeaderSize];
  std::memset(h, 0, sizeof h);
  PutI32(h, kSizeofHdr, kAnalyzeHeaderSize);
  PutI32(h, kExtents, 16384);
  h[kRegular] = 'r';
  PutI16(h, kDim, 4);
  PutI16(h, kDim + 2, Low16(info.xDim));
  PutI16(h, kDim + 4, Low16(info.yDim));
  PutI16(h, kDim + 6, Low16(info.zDim));
  PutI16(h, kDim + 8, 1);
  PutI16(h, kDatatype, static_cast<int16_t>(DatatypeForBits(info.bits)));
  PutI16(h, kBitpix, Low16(info.bits));
  PutF32(h, kPixdim1, static_cast<float>(info.xVoxel));
  PutF32(h, kPixdim1 + 4, static_cast<float>(info.yVoxel));
  PutF32(h, kPixdim1 + 8, static_cast<float>(info.zVoxel));
  PutI32(h, kGlmax, range.glmax);
  PutI32(h, kGlmin, range.glmin);
  h[kOrient] = info.orient;
  for (int i = 0; i < 5; ++i) PutI16(h, kOriginator + 2 * i, info.origin[i]);
  size_t keep = description.size() < kDescripLength - 1 ? description.size() : kDescripLength - 1;
  std::memcpy(h + kDescrip, description.data(), keep);

  // No line here: the caller names the pair it writes, with errno's reason.
  std::FILE* f = OpenFile(headerName, "wb");
  if (!f) return kAnalyzeCannotCreateHeader;
  if (std::fwrite(h, 1, sizeof h, f) != sizeof h) {
    const int reason = errno;  // the write's, not the close's
    const bool closed = std::fclose(f) == 0;
    errno = reason;
    return closed ? kAnalyzeHeaderWriteFailed : kAnalyzeHeaderCloseFailed;
  }
  if (std::fclose(f) != 0) return kAnalyzeHeaderCloseFailed;
  return kAnalyzeOk;
}
