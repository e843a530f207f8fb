#include "volume/VolumeFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "img/AnalyzeHeader.h"
#include "numerics/TextFunctions.h"
#include "platform/BinaryReader.h"
#include "platform/NativePath.h"
#include "volume/VolumeFileNames.h"

namespace {

constexpr int64_t k3dmHeadBytes = kVolume3dmHeadBytes;

// "N of M bytes".
std::string OfBytes(int64_t have, int64_t need) {
  return std::to_string(have) + " of " + std::to_string(need) + " bytes";
}

// What stops the file from being opened for reading, after "it" or a file's name:
// "does not exist", "is not a file" or "cannot be opened: <reason>"; empty for none.
// `size` takes its size.
std::string OpenFault(const std::string& path, int64_t& size) {
  size = 0;
  switch (const int error = FileReadError(path, &size)) {
    case 0:
      return "";
    case ENOENT:
    case ENOTDIR:
      return "does not exist";
    case EISDIR:
    case ENODEV:
      return "is not a file";
    default:
      return std::string("cannot be opened: ") + std::strerror(error);
  }
}

std::string PairFault(const std::string& name) {
  const std::vector<std::string> files = volume_names::FilesRead(name);
  const std::string& header = files[0];
  const std::string& voxels = files[1];
  int64_t headerSize = 0, voxelSize = 0;
  const std::string shownHeader = "its header " + ShownPath(header) + " ";
  const std::string shownVoxels = "its voxel file " + ShownPath(voxels) + " ";
  std::string fault = OpenFault(header, headerSize);
  if (!fault.empty()) return shownHeader + fault;
  fault = OpenFault(voxels, voxelSize);
  if (!fault.empty()) return shownVoxels + fault;
  int bitpix = 0;
  int extents[3];
  // A header file that is no Analyze 7.5 header is named by the header check
  // (HeaderNotAnalyze), before anything is said of the voxel file it would describe.
  if (!PeekAnalyzeHeader(header, bitpix, extents)) return "";
  if (voxelSize == 0) return shownVoxels + "is empty";
  // Voxels the reader refuses are named by the header check too.
  if (!ReadableBitpix(bitpix)) return "";
  const int64_t need = static_cast<int64_t>(static_cast<uint16_t>(extents[0])) *
                       static_cast<uint16_t>(extents[1]) * static_cast<uint16_t>(extents[2]) * (bitpix == 8 ? 1 : 2);
  if (voxelSize < need) return shownVoxels + "is shorter than its header states (" + OfBytes(voxelSize, need) + ")";
  return "";
}

// The three extents of a ".3dm" head (z, y, x as stored); false for a short head.
bool ReadHead(const std::string& path, int (&d)[3]) {
  std::ifstream in;
  if (!OpenInputStream(in, path)) return false;
  BinaryReader reader(in);
  for (int& v : d) {
    int16_t e = 0;
    reader.i16(e);
    v = e;
  }
  return reader.ok();
}

// The size of a ".3dm" volume file whose head states the extents `d`: the head and its
// voxels.
int64_t StatedBytes(const int (&d)[3], int elementBytes) {
  return k3dmHeadBytes + static_cast<int64_t>(d[0]) * d[1] * d[2] * elementBytes;
}

// The head's three extents of a ".3dm" volume of `size` bytes whose head is `d` (read
// where `headRead`) against its size: the fault's text after "it", empty for none.
std::string HeadFault(int64_t size, bool headRead, const int (&d)[3], int elementBytes) {
  if (size == 0) return "it is empty";
  if (size < k3dmHeadBytes || !headRead) return "it is shorter than its header (" + OfBytes(size, k3dmHeadBytes) + ")";
  if (d[0] < 1 || d[1] < 1 || d[2] < 1)
    return "its header states no voxels (" + std::to_string(d[2]) + " x " + std::to_string(d[1]) + " x " +
           std::to_string(d[0]) + ")";
  const int64_t need = StatedBytes(d, elementBytes);
  if (size < need) return "it is shorter than its header states (" + OfBytes(size, need) + ")";
  return "";
}

// The head of a ".3dm" file's bytes; false for a short head.
bool BytesHead(const std::string& bytes, int (&d)[3]) {
  if (static_cast<int64_t>(bytes.size()) < k3dmHeadBytes) return false;
  for (int i = 0; i < 3; ++i) {
    const auto lo = static_cast<uint8_t>(bytes[2 * i]), hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    d[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
  }
  return true;
}

// The extents (x: dim2, y: dim1, z: dim0) of a head that was read and states voxels.
bool HeadExtents(bool headRead, const int (&d)[3], int& x, int& y, int& z) {
  if (!headRead || d[0] < 1 || d[1] < 1 || d[2] < 1) return false;
  z = d[0];
  y = d[1];
  x = d[2];
  return true;
}

std::string VolumeFault(const std::string& name, int elementBytes) {
  int64_t size = 0;
  const std::string fault = OpenFault(name, size);
  if (!fault.empty()) return "it " + fault;
  int d[3] = {0, 0, 0};
  const bool headRead = size >= k3dmHeadBytes && ReadHead(name, d);
  return HeadFault(size, headRead, d, elementBytes);
}

}  // namespace

std::string VolumeFileFault(const std::string& name, int elementBytes) {
  const std::string ext = volume_names::Extension(name);
  return ext == "img" || ext == "hdr" ? PairFault(name) : VolumeFault(name, elementBytes);
}

bool Peek3dmExtents(const std::string& name, int& x, int& y, int& z) {
  int d[3];
  return HeadExtents(ReadHead(name, d), d, x, y, z);
}

std::string Volume3dmBytesFault(const std::string& bytes, int elementBytes) {
  int d[3] = {0, 0, 0};
  const bool headRead = BytesHead(bytes, d);
  return HeadFault(static_cast<int64_t>(bytes.size()), headRead, d, elementBytes);
}

bool Peek3dmBytesExtents(const std::string& bytes, int& x, int& y, int& z) {
  int d[3];
  return HeadExtents(BytesHead(bytes, d), d, x, y, z);
}

bool PeekVolumeExtents(const std::string& name, int& x, int& y, int& z) {
  const std::string ext = volume_names::Extension(name);
  if (ext != "img" && ext != "hdr") return Peek3dmExtents(name, x, y, z);
  int bitpix = 0;
  int extents[3];
  if (!PeekAnalyzeHeader(volume_names::FilesRead(name)[0], bitpix, extents)) return false;
  // The reader takes each extent as an unsigned 16-bit number.
  x = static_cast<uint16_t>(extents[0]);
  y = static_cast<uint16_t>(extents[1]);
  z = static_cast<uint16_t>(extents[2]);
  return x > 0 && y > 0 && z > 0;
}

bool VolumeFilesThere(const std::string& name) {
  const std::vector<std::string> files = volume_names::FilesRead(name);
  return std::all_of(files.begin(), files.end(), IsRegularFile);
}

int64_t Volume3dmStatedBytes(const std::string& head, int elementBytes) {
  int d[3];
  if (!BytesHead(head, d) || d[0] < 1 || d[1] < 1 || d[2] < 1) return -1;
  return StatedBytes(d, elementBytes);
}
