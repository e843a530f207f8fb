#pragma once
// The checks a segmentation makes before any work.
//
// A refusal is one line on standard error that names the file or value, and the run
// writes nothing for that source. Each road has one chain. Its checks come in the order
// in which a user meets the problems: the command line, the model folder, the source,
// the atlas, the output. Warnings (a model folder without its label mapping, say) are
// printed once every check has passed, so that they never stand before a refusal.
//
// Paths are the program's spelling ("\" or "/" as separators); lines show them with "/".
#include <cstdint>
#include <string>

#include "numerics/SubVolume.h"

class ModelFolder;

// The pointer to the README's section on the grid that lines about extents end with.
inline constexpr const char* kOneGridHint = "(see \"One grid\" in README.md)";

// The model road: `source` segmented into `output` with the model folder `model`.
//
// Command line: a model folder must be named ("-m"), and the output must end in ".3dm",
// ".img" or ".hdr".
//
// Model folder: ModelFolder::Usable (app/ModelFolder.h), which reads every file of the
// folder that the run uses, once.
//
// Source: a volume name the readers take, its files there and whole, an Analyze 7.5
// header where it is a pair, voxels of 8 or 16 bits; the model's box must lie inside it
// (ModelBoxLine).
//
// Output: not inside the model folder, nor a file of it that a segmentation reads (by any
// path), nor a file of the source, nor an existing volume named as a
// subject's in a folder that holds the source; its folder must exist and be writable.
bool ModelRoadReady(ModelFolder& model, const std::string& source, const std::string& output);

// The "-a" road: `source` run through the region competition against `atlas` into
// `output`. The command line and the source as above; the atlas as the source, and with
// the source's extents (an atlas of other extents lies on another grid), wherever it
// lies. Where an atlas of other extents is a model's or a training target's "atlas.3dm"
// (that training's box), the line sends the user to "-m" or to the model script. The
// output as above, without the model.
bool AtlasRoadReady(const std::string& source, const std::string& atlas, const std::string& output);

// Empty where the model's box lies inside a source of x by y by z voxels; else the line
// that refuses `source`, naming the grid of the model's subjects `grid` ("X x Y x Z",
// ModelFolder::Grid) where the model has one.
std::string ModelBoxLine(const SubVolume& box, const std::string& source, int x, int y, int z,
                         const std::string& grid);

// False, with one line, when `path` names an Analyze pair whose header the reader refuses
// before any voxel: a header file that is not an Analyze 7.5 header (HeaderNotAnalyze:
// another kind of file under its name, or bytes a copy spoiled; the line says what it is
// (empty, shorter than 348 bytes, longer, gzip-compressed, a NIfTI-2 header, or 348 bytes
// whose first four bytes are not the header size) and sends the user to copy the volume
// again, to decompress it or to the README's conversion), or one that states voxels of
// other than 8 or 16 bits (VoxelBitsRefused: 32-bit floats, say; the line gives its bits
// per voxel and the README's conversion). The line names the volume (what: "volume",
// "atlas"). True for any other volume, and for a header file that does not open (named by
// VolumeFileFault on the segmentation roads, by the reader on the training road).
bool AnalyzeHeaderReadable(const char* what, const std::string& path);
