#include "volume/AnalyzeVolume.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "numerics/TextFunctions.h"
#include "platform/ConsoleStreams.h"
#include "platform/Conversions.h"
#include "platform/Fatal.h"
#include "platform/FolderCommands.h"
#include "platform/NativePath.h"
#include "volume/TemporaryFiles.h"
#include "volume/VolumeFileNames.h"

namespace {

// ReadAnalyzeHeader; the result is the header's status, kAnalyzeOk or one of the two
// warnings (kAnalyzeBadDimensions, kAnalyzeBadVoxelSize).
int ReadCheckedHeader(AnalyzeImageInfo& info, const std::string& headerName, AnalyzeRange& range) {
  ImageFileHandle handle;
  open_header(headerName, handle, info, range);
  const int status = handle.status;
  CloseImageFile(handle);
  if (handle.status != kAnalyzeOk) FatalExit(1, "");
  if (status == kAnalyzeBadDimensions) {
    PrintProblem("WARNING: Illegal dimension\nWARNING: Note illegal values");
  } else if (status == kAnalyzeBadVoxelSize) {
    PrintProblem("WARNING: Illegal voxel size\nWARNING: Note illegal values");
  } else if (status != kAnalyzeOk) {
    FatalExit(1, "");  // open_header has printed the reason
  }
  return status;
}

// ReadAnalyze; `info` becomes the header's (ReadCheckedHeader).
bool ReadAnalyzePair(const std::string& name, HeapMatrix3D<short>& volume, AnalyzeImageInfo& info) {
  const std::string base = volume_names::WithoutExtension(name);
  AnalyzeRange range;
  ReadCheckedHeader(info, base + ".hdr", range);
  // A voxel file that does not read must not leave an older volume behind that
  // would then count as read.
  if (ReadAnalyzeData(base + ".img", info, range, volume) != 1) volume.Clear();
  return volume.NumElements() > 0;
}

}  // namespace

AnalyzeImageInfo* ReadAnalyzeHeader(AnalyzeImageInfo& info, const std::string& headerName, AnalyzeRange& range) {
  ReadCheckedHeader(info, headerName, range);
  return &info;
}

int ReadAnalyzeData(const std::string& dataName, const AnalyzeImageInfo& info, const AnalyzeRange& range,
                    HeapMatrix3D<short>& volume) {
  const int X = static_cast<uint16_t>(info.xDim), Y = static_cast<uint16_t>(info.yDim),
            Z = static_cast<uint16_t>(info.zDim);
  // A header with an extent 0 describes no voxel: there is no volume to read.
  if (X == 0 || Y == 0 || Z == 0) {
    PrintProblemF("Can not read %s: its header's extents %d x %d x %d hold no voxel", ShownPath(dataName).c_str(), X, Y,
                  Z);
    return 0;
  }
  // A folder (or device) opens, but its reported size is no voxel count.
  if (PathExists(dataName) && !IsRegularFile(dataName)) {
    PrintProblemF("Not a regular file: %s", ShownPath(dataName).c_str());
    return 0;
  }
  std::FILE* f = OpenFile(dataName, "rb");
  if (!f) {
    PrintProblem("File open error!");
    return 0;
  }
  auto readError = [f]() {
    std::fclose(f);
    PrintProblem("file read error");
    return kAnalyzeDataReadError;
  };

  const int64_t n = static_cast<int64_t>(X) * Y * Z;
  const int64_t bytesPerVoxel = info.bits == 8 ? 1 : 2;

  // The file must hold every voxel before anything is sized from the header.
  long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return readError();
  long end = std::ftell(f);
  if (end < here || std::fseek(f, here, SEEK_SET) != 0) return readError();
  if (static_cast<int64_t>(end - here) < n * bytesPerVoxel) return readError();

  // The file's voxels, read whole before the volume changes (each one is read over).
  const size_t count = static_cast<size_t>(n);
  std::unique_ptr<uint16_t[]> values(new uint16_t[count]);
  if (info.bits == 8) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[count]);
    if (std::fread(bytes.get(), 1, count, f) != count) return readError();
    for (size_t i = 0; i < count; ++i) values[i] = bytes[i];
  } else {
    if (std::fread(values.get(), 2, count, f) != count) return readError();
    if (range.swapped)
      for (size_t i = 0; i < count; ++i) SwapBytes(&values[i], 1, 1);
    uint16_t largest = 0;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, values[i]);
    // Values beyond the signed range are brought into 0 .. 32767 for the whole volume.
    if (largest > 32767)
      for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint16_t>(values[i] >> 1);
  }
  std::fclose(f);

  if (volume.SetSize(Z, Y, X) < 1) return kAnalyzeDataReadError;  // allocation refused
  // Row by row: a view of another volume (AttachBox) keeps its extents through
  // SetSize, and its rows do not lie in one block.
  size_t i = 0;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y) {
      short* row = volume[z][y];
      for (int x = 0; x < X; ++x) row[x] = static_cast<short>(values[i++]);
    }
  return 1;
}

bool ReadAnalyze(const std::string& name, HeapMatrix3D<short>& volume) {
  AnalyzeImageInfo info;
  return ReadAnalyzePair(name, volume, info);
}

namespace {

// The files of one pair as written and the names the header records and messages show.
struct PairFiles {
  std::string header;       // the header file written
  std::string voxels;       // the voxel file written
  std::string shownHeader;  // the header's name in messages
  std::string description;  // "<folder>\<base>.a" of the pair's name
};

PairFiles FilesOf(const std::string& name) {
  const volume_names::SplitName split = volume_names::SplitForWriting(name);
  return {split.With(".hdr"), split.With(".img"), split.With(".hdr"), split.With(".a")};
}

int WritePair(const PairFiles& files, const AnalyzeImageInfo& info, const AnalyzeRange& range,
              const HeapMatrix3D<short>& volume) {
  // The header's extents are 16-bit: a larger one would read back as another size.
  for (int extent : {info.xDim, info.yDim, info.zDim}) {
    if (extent < 0 || extent > kMaxAnalyzeExtent) {
      PrintProblemF("Can not write %s: extent %d outside 0..%d", ShownPath(files.shownHeader).c_str(), extent,
                    kMaxAnalyzeExtent);
      errno = 0;  // a refusal of this program, said above: no reason of the system
      return 0;
    }
  }
  // A failed step ends the write with errno its reason, for the caller's line.
  if (write_header(files.header, info, files.description, range) != kAnalyzeOk) return 0;
  std::FILE* f = OpenFile(files.voxels, "wb");
  if (!f) return 0;
  bool ok = true;
  if (volume.NumElements() > 0) {
    const int X = volume.dim2();
    std::vector<uint8_t> lowBytes(static_cast<size_t>(X));
    for (int z = 0; z < volume.dim0() && ok; ++z)
      for (int y = 0; y < volume.dim1() && ok; ++y) {
        const short* row = volume[z][y];
        if (info.bits == 16) {
          ok = std::fwrite(row, 2, static_cast<size_t>(X), f) == static_cast<size_t>(X);
        } else {
          for (int x = 0; x < X; ++x) lowBytes[x] = LowByte(row[x]);
          ok = std::fwrite(lowBytes.data(), 1, lowBytes.size(), f) == lowBytes.size();
        }
      }
  }
  // The reason is the first failed step's: a failed write's, not the close's after it.
  int reason = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) errno = reason;
  return ok ? 1 : 0;
}

// The header fields of a 16-bit pair: voxel sizes 1.0, glmin 0, glmax 65535.
void Header16(const HeapMatrix3D<short>& volume, AnalyzeImageInfo& info, AnalyzeRange& range) {
  info.bits = 16;
  info.xDim = volume.dim2();
  info.yDim = volume.dim1();
  info.zDim = volume.dim0();
  info.xVoxel = info.yVoxel = info.zVoxel = 1.0;
  range.glmin = 0;
  range.glmax = 65535;
  range.swapped = 1;
}

// Asks `beforePlacing` (where given) whether the complete temporary files may take their
// names; errno is 0 where it says no.
bool MayPlace(const std::function<bool()>& beforePlacing) {
  if (!beforePlacing || beforePlacing()) return true;
  errno = 0;
  return false;
}

bool Write3dmWhole(const std::string& name, const HeapMatrix3D<unsigned char>& volume,
                   const std::function<bool()>& beforePlacing) {
  TemporaryFiles temps;
  const std::string temp = temps.Make(name, ".3dm");
  return !temp.empty() && volume.Save3dm(temp, name) && MayPlace(beforePlacing) && temps.Rename(temp, name);
}

// One axis's voxel size as the labels state it: the size as read (the header reader
// keeps its absolute value) where that is finite and not 0, else 1.0 (nibabel reads a 0
// as 1 on that axis alone).
double StatedVoxelSize(double size) { return std::isfinite(size) && size != 0.0 ? size : 1.0; }

// The geometry of a header that was read (see ReadVolume with a geometry).
VolumeGeometry GeometryOf(const AnalyzeImageInfo& info) {
  VolumeGeometry geometry;
  geometry.xVoxel = StatedVoxelSize(info.xVoxel);
  geometry.yVoxel = StatedVoxelSize(info.yVoxel);
  geometry.zVoxel = StatedVoxelSize(info.zVoxel);
  geometry.orient = info.orient;
  std::copy(std::begin(info.origin), std::end(info.origin), std::begin(geometry.origin));
  return geometry;
}

bool WriteAnalyzeWhole(const std::string& name, const HeapMatrix3D<unsigned char>& volume,
                       const VolumeGeometry& geometry, const std::function<bool()>& beforePlacing) {
  HeapMatrix3D<short> wide;
  ConvertVolume(wide, volume);
  AnalyzeImageInfo info;
  AnalyzeRange range;
  Header16(wide, info, range);
  info.xVoxel = geometry.xVoxel;
  info.yVoxel = geometry.yVoxel;
  info.zVoxel = geometry.zVoxel;
  info.orient = geometry.orient;
  std::copy(std::begin(geometry.origin), std::end(geometry.origin), std::begin(info.origin));
  const PairFiles out = FilesOf(name);
  // The header records the output's own name, whatever file it is written to first.
  TemporaryFiles temps;
  PairFiles temp = out;
  temp.header = temps.Make(name, ".hdr");
  temp.voxels = temp.header.empty() ? "" : temps.Make(name, ".img");
  bool ok = !temp.voxels.empty() && WritePair(temp, info, range, wide) == 1 && MayPlace(beforePlacing);
  // A header under the output's name stands for a complete pair: an older header goes
  // first, the voxels come into place next and the header last, in one held step that
  // must stay whole, so that a fatal end or an interrupt comes before the renames or
  // after them, also when a second signal cuts the end's waits short.
  FatalExitHold hold(FatalExitHold::kWhole);
  ok = ok && DeleteFileAt(out.header) && temps.Rename(temp.voxels, out.voxels);
  if (ok && !temps.Rename(temp.header, out.header)) {
    DeleteFileAt(out.voxels);
    ok = false;
  }
  return ok;
}

}  // namespace

int WriteAnalyze(const std::string& name, const AnalyzeImageInfo& info, const AnalyzeRange& range,
                 const HeapMatrix3D<short>& volume) {
  return WritePair(FilesOf(name), info, range, volume);
}

int WriteAnalyze16(const std::string& name, const HeapMatrix3D<short>& volume) {
  AnalyzeImageInfo info;
  AnalyzeRange range;
  Header16(volume, info, range);
  return WriteAnalyze(name, info, range, volume);
}

int WriteAnalyzeVolume(const std::string& name, const HeapMatrix3D<unsigned char>& volume) {
  HeapMatrix3D<short> wide;
  ConvertVolume(wide, volume);
  return WriteAnalyze16(name, wide);
}

bool ReadVolume(const std::string& name, HeapMatrix3D<short>& volume) {
  VolumeGeometry geometry;
  return ReadVolume(name, volume, geometry);
}

bool ReadVolume(const std::string& name, HeapMatrix3D<short>& volume, VolumeGeometry& geometry) {
  geometry = VolumeGeometry();
  const std::string ext = volume_names::Extension(name);
  bool ok = false;
  if (ext == "3dm") {
    ok = volume.Load(name);
  } else if (ext == "img" || ext == "hdr") {
    AnalyzeImageInfo info;
    ok = ReadAnalyzePair(name, volume, info);
    if (ok) geometry = GeometryOf(info);
  }
  return ok && volume.NumElements() > 0;
}

bool VoxelBitsRefused(const std::string& name, int& bits) {
  const std::string ext = volume_names::Extension(name);
  if (ext != "img" && ext != "hdr") return false;
  int bitpix = 0;
  int extents[3];
  if (!PeekAnalyzeHeader(volume_names::WithoutExtension(name) + ".hdr", bitpix, extents) || ReadableBitpix(bitpix))
    return false;
  bits = bitpix;
  return true;
}

bool HeaderNotAnalyze(const std::string& name, std::string& header, HeaderFileClass& what) {
  const std::string ext = volume_names::Extension(name);
  if (ext != "img" && ext != "hdr") return false;
  const std::string headerName = volume_names::WithoutExtension(name) + ".hdr";
  const HeaderFileClass found = ClassifyHeaderFile(headerName);
  if (found.kind == HeaderFileKind::kUnopened || found.kind == HeaderFileKind::kAnalyze) return false;
  header = headerName;
  what = found;
  return true;
}

bool WriteVolume(const std::string& name, const HeapMatrix3D<unsigned char>& volume, const VolumeGeometry& geometry,
                 const std::function<bool()>& beforePlacing) {
  if (volume.NumElements() == 0) return false;
  const std::string ext = volume_names::Extension(name);
  if (ext == "3dm") return Write3dmWhole(name, volume, beforePlacing);
  if (ext == "img" || ext == "hdr") return WriteAnalyzeWhole(name, volume, geometry, beforePlacing);
  return false;
}
