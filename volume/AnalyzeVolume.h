#pragma once
// Volumes as Analyze 7.5 pairs (".hdr" + ".img") and the by-extension volume files.
//
// The ".img" holds the voxels only, x fastest, then y, then z: the voxel at column x,
// row y, slice z is element (z*Y + y)*X + x. X is the volume's dim2, Y its dim1 and
// Z its dim0. 8-bit files are read as one unsigned byte per voxel, 16-bit (and 1-bit)
// files as 16-bit values in the header's byte order. This program writes 16-bit
// little-endian pairs.
#include <cstdint>
#include <functional>
#include <string>

#include "img/AnalyzeHeader.h"
#include "volume/HeapMatrix3D.h"

// Where the voxels of a volume lie, as an Analyze header states it: the voxel sizes in
// mm (pixdim[1..3]) and the history block's orientation code and SPM origin (see
// img/AnalyzeHeader.h). The default is what a volume without geometry (a ".3dm" file)
// states, and what a 16-bit pair of WriteAnalyze16 states: 1.0 mm, orient 0, origin 0.
struct VolumeGeometry {
  double xVoxel = 1.0;
  double yVoxel = 1.0;
  double zVoxel = 1.0;
  unsigned char orient = 0;
  int16_t origin[5] = {0, 0, 0, 0, 0};
};

// Reads and checks a header (a trailing ".img" or ".hdr" becomes ".hdr"). A header
// with an illegal extent or voxel size prints two "WARNING: " lines on standard error
// and is used with absolute values; any other failure ends the program with status 1
// after the header layer's message.
AnalyzeImageInfo* ReadAnalyzeHeader(AnalyzeImageInfo& info, const std::string& headerName, AnalyzeRange& range);

// Reads the voxels of a ".img" into `volume`, its lines on standard error (each a line
// of its own: "File open error!" too). Returns 1 on success; 0 when an extent
// of `info` is 0, so that there is no voxel to read ("Can not read <name>: its
// header's extents <x> x <y> x <z> hold no voxel\n", checked before the file is
// opened), when the file does not open ("File open error!") or is not a regular file
// ("Not a regular file: <name>\n"); 212 when it is shorter than the header's extents
// need ("file read error\n"); on failure the volume is left as it was. Unsigned 16-bit
// values above 32767 make every value of the volume halve.
int ReadAnalyzeData(const std::string& dataName, const AnalyzeImageInfo& info, const AnalyzeRange& range,
                    HeapMatrix3D<short>& volume);

// Reads the pair named by `name` without its extension ("a/b.img", "a/b.hdr" and "a/b"
// read a/b.hdr and a/b.img). True when the volume holds voxels afterwards; a header
// with an extent 0 and a voxel file that fails to read leave the volume empty.
bool ReadAnalyze(const std::string& name, HeapMatrix3D<short>& volume);

// Writes "<folder>\<base>.hdr" and "<folder>\<base>.img", where folder is the text
// before the last '/' (or '\') of the name and base the file name without its
// extension; a name without a folder writes into the working folder. The header's
// description is "<folder>\<base>.a". info.bits 16 writes 16-bit voxels, any other
// depth the low byte of each voxel. Returns 1, or 0 when the header or the voxel file
// could not be written in full, without a line and with errno the system's reason of
// the step that failed (the voxel file is not written after a failed header). An info
// extent outside 0 .. kMaxAnalyzeExtent (the header holds 16-bit extents) writes
// nothing: "Can not write <folder>\<base>.hdr: extent <n> outside 0..32767" on standard
// error, result 0 and errno 0.
constexpr int kMaxAnalyzeExtent = 32767;
int WriteAnalyze(const std::string& name, const AnalyzeImageInfo& info, const AnalyzeRange& range,
                 const HeapMatrix3D<short>& volume);

// A 16-bit pair with voxel sizes 1.0, glmin 0 and glmax 65535; the result of WriteAnalyze.
int WriteAnalyze16(const std::string& name, const HeapMatrix3D<short>& volume);

// A byte volume widened to a 16-bit pair, as WriteAnalyze16 writes it.
int WriteAnalyzeVolume(const std::string& name, const HeapMatrix3D<unsigned char>& volume);

// By the exact text after the last '.': "3dm" reads a volume file, "img" or "hdr" an
// Analyze pair. True only when the read succeeded and the volume holds voxels; any
// other extension reads nothing and gives false.
bool ReadVolume(const std::string& name, HeapMatrix3D<short>& volume);

// The same, read once, and `geometry` becomes the volume's: for an Analyze pair, its
// header's orient and origin, and per axis the absolute value of its voxel size where
// that is finite and not 0, else 1.0 on that axis alone (the reader warns of a size of 0
// or below, or not a number, and goes on). nibabel reads such a pair's negative size as
// its absolute value and a 0 as 1, so labels that state this geometry read with the
// source's zooms and affine. The default for a ".3dm" file, which has none, and when
// nothing was read.
bool ReadVolume(const std::string& name, HeapMatrix3D<short>& volume, VolumeGeometry& geometry);

// True, with `bits` the header's bits per voxel, when `name` names an Analyze pair (by
// its ".img" or ".hdr") whose header states voxels ReadVolume refuses (32-bit floats,
// say; see ReadableBitpix), so that a caller can say so before any work. The header is
// read in its own byte order without a message. False for any other name, for voxels
// that are read, and for a header that cannot be read at all, which ReadVolume reports.
bool VoxelBitsRefused(const std::string& name, int& bits);

// True, with `header` the pair's header file and `what` what that file holds
// (ClassifyHeaderFile), when `name` names an Analyze pair (by its ".img" or ".hdr") whose
// header file opens but is not an Analyze 7.5 header: empty, shorter or longer than 348
// bytes, gzip-compressed, NIfTI-2, or 348 bytes whose sizeof_hdr is 348 in neither byte
// order. ReadVolume refuses every such pair; this lets a caller say what the file is
// before any work. Read without a message. False for any other name, for an Analyze
// header (a NIfTI-1 ".hdr" too), and for a header file that does not open, which the
// open checks and the reader name.
bool HeaderNotAnalyze(const std::string& name, std::string& header, HeaderFileClass& what);

// "3dm" writes a volume file, "img" or "hdr" a 16-bit Analyze pair. True only when the
// volume holds voxels and was written in full; any other extension, and an empty
// volume, write nothing. The files are written under temporary names beside the
// output ("<base>.partial-<unique>.3dm", ".hdr", ".img", where <base> is the output's
// file name without its extension, cut at its end when the temporary's name would pass
// the folder's limit for a name) and renamed into place only when complete: for a pair
// an older header is removed first, then the ".img" and last the ".hdr" take their
// names, so a header under the output's name stands for a complete pair. The header
// records the output's own name, as WriteAnalyze16 writes it. On failure no temporary
// file is left and nothing new stands under the output's names (an older file there
// stays, except an older header once the renames have begun), and errno holds the
// system's reason of the step that failed, for the caller's one line (0 after a
// refusal that has said why in a line of its own, such as an extent beyond a layout).
// This writes no line of its own for a step that fails. A pair's header states
// `geometry` (its voxel sizes, orient and origin); a ".3dm" file has no place for it.
// `beforePlacing`, where given, is asked once the temporary files are complete, just
// before the first of them takes its name: where it answers false (after a line of its
// own that says why), nothing is placed, the temporary files go and errno is 0.
bool WriteVolume(const std::string& name, const HeapMatrix3D<unsigned char>& volume,
                 const VolumeGeometry& geometry = VolumeGeometry(),
                 const std::function<bool()>& beforePlacing = nullptr);
