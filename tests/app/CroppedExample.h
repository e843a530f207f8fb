#pragma once
// Example subjects cut down to a box that keeps nearly all of both labels, so that a
// training with several iterations on two of them takes a few seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

inline const std::string kExample = std::string(SEGMENTER_SOURCE_DIR) + "/example/hippocampus";

// The box kept of every example volume, as [first, last) voxel per axis of the Analyze
// header (i fastest in the file, then j, then k). It trims background at the borders of
// the 35 x 54 x 40 grid and keeps nearly all of both labels (of the test subject's
// 1888 and 1468 label voxels, 1870 and 1458), which brings the training with three
// iterations on two subjects down to a few seconds of processor time.
struct CropBox {
  int first[3];
  int last[3];
};
constexpr CropBox kCrop = {{6, 6, 6}, {30, 48, 34}};

inline int16_t ReadInt16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline void WriteInt16(std::vector<uint8_t>& bytes, size_t at, int value) {
  bytes[at] = static_cast<uint8_t>(value & 0xff);
  bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

// Writes the part of the little-endian Analyze pair `from` (".hdr" path) inside kCrop as
// the pair `to`: the header with the new extents in dim[1..3], the voxels of the box.
// The bytes are cut directly, without the program's own readers.
inline void CropAnalyzePair(const std::string& from, const std::string& to) {
  std::vector<uint8_t> header = ReadFileBytes(from);
  ASSERT_EQ(header.size(), 348u) << from;
  const int extent[3] = {ReadInt16(header, 42), ReadInt16(header, 44), ReadInt16(header, 46)};
  const int bytesPerVoxel = ReadInt16(header, 72) / 8;
  const auto image = [](const std::string& hdr) { return hdr.substr(0, hdr.size() - 4) + ".img"; };
  const std::vector<uint8_t> voxels = ReadFileBytes(image(from));
  ASSERT_EQ(voxels.size(), static_cast<size_t>(extent[0]) * extent[1] * extent[2] * bytesPerVoxel) << from;
  for (int axis = 0; axis < 3; ++axis) ASSERT_LE(kCrop.last[axis], extent[axis]) << from;

  std::vector<uint8_t> cropped;
  const size_t row = static_cast<size_t>(kCrop.last[0] - kCrop.first[0]) * bytesPerVoxel;
  for (int k = kCrop.first[2]; k < kCrop.last[2]; ++k)
    for (int j = kCrop.first[1]; j < kCrop.last[1]; ++j) {
      const size_t start = ((static_cast<size_t>(k) * extent[1] + j) * extent[0] + kCrop.first[0]) * bytesPerVoxel;
      cropped.insert(cropped.end(), voxels.begin() + start, voxels.begin() + start + row);
    }
  for (int axis = 0; axis < 3; ++axis) WriteInt16(header, 42 + 2 * axis, kCrop.last[axis] - kCrop.first[axis]);
  WriteFileBytes(to, header);
  WriteFileBytes(image(to), cropped);
}

// Writes the cropped brain and label pairs of the named example subjects into `folder`.
inline void CropSubjects(const std::string& part, const std::vector<std::string>& subjects, const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const std::string& subject : subjects)
    for (const char* kind : {".brain.hdr", ".label.hdr"})
      CropAnalyzePair(kExample + "/" + part + "/" + subject + kind, folder + "/" + subject + kind);
}

