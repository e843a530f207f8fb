#pragma once
// What can be told of a volume's files before they are read, so that a run can refuse an
// input in one line before any work, with the system's reason, and never call a file
// that is there missing.
#include <cstddef>
#include <cstdint>
#include <string>

// Why the volume that `name` names cannot be read whole, as the end of a line
// "Cannot read the volume <name>: <why>"; empty where its files' types, permissions and
// sizes show nothing wrong (the readers check the rest). An Analyze pair (".img" or
// ".hdr") names the file at fault:
//   "its header <h> does not exist" / "... is not a file" / "... cannot be opened: <reason>"
//   "its voxel file <i> ..." as the header, then, for a header that is an Analyze 7.5
//   header (one that is not is left to HeaderNotAnalyze in volume/AnalyzeVolume.h),
//   "its voxel file <i> is empty" and
//   "its voxel file <i> is shorter than its header states (N of M bytes)"
// (M from the header's extents and 1 or 2 bytes a voxel, as the reader reads it); any
// other name is one volume file of `elementBytes` bytes a voxel (a ".3dm" file):
//   "it does not exist" / "it is not a file" / "it cannot be opened: <reason>" / "it is empty" /
//   "it is shorter than its header (N of 6 bytes)" /
//   "its header states no voxels (X x Y x Z)" /
//   "it is shorter than its header states (N of M bytes)".
// "does not exist" only where the system says that nothing is there; <reason> is the
// system's text for the error (a file of mode 0: "Permission denied"). Paths in the
// text are shown as the console shows them.
std::string VolumeFileFault(const std::string& name, int elementBytes);


// The extents of a ".3dm" volume file as its head states them (x: dim2, y: dim1, z: dim0),
// read without a message; false where the head cannot be read or states an extent
// below 1.
bool Peek3dmExtents(const std::string& name, int& x, int& y, int& z);

// The same for a ".3dm" volume file's bytes held in memory: "it is empty", "it is shorter
// than its header (N of 6 bytes)", "its header states no voxels (X x Y x Z)" or "it is
// shorter than its header states (N of M bytes)"; empty where its head and size agree.
std::string Volume3dmBytesFault(const std::string& bytes, int elementBytes);

// The extents a ".3dm" volume file's bytes state in its head, as Peek3dmExtents.
bool Peek3dmBytesExtents(const std::string& bytes, int& x, int& y, int& z);

// The extents of the volume `name` names as its head states them, as the readers read
// them (x: a ".3dm" head's dim2 or an Analyze header's dim[1], y, z), without a message;
// false where the head cannot be read or states an extent below 1.
bool PeekVolumeExtents(const std::string& name, int& x, int& y, int& z);

// Whether every file that reading the volume `name` opens is a regular file (links
// followed): both halves of an Analyze pair, whose reader would end the run on a missing
// header, or the file itself.
bool VolumeFilesThere(const std::string& name);

// The bytes a ".3dm" head takes: three 16-bit extents.
inline constexpr size_t kVolume3dmHeadBytes = 6;

// The size of a ".3dm" volume file of `elementBytes` bytes a voxel as its head states it:
// the head and its voxels, from `head`, the file's first bytes; -1 where they are fewer
// than a head or state no voxels (Volume3dmBytesFault names such a file).
int64_t Volume3dmStatedBytes(const std::string& head, int elementBytes);
