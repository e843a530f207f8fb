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

// A settings file, label mapping or record of a model folder larger than this is no
// model's: the checks refuse it and the label mapping is not read.
inline constexpr int64_t kMaxModelTextBytes = 1 << 20;

// The pointer to the README's section on the grid that lines about extents end with.
inline constexpr const char* kOneGridHint = "(see \"One grid\" in README.md)";

// What a refusal of a damaged or mixed-up model file ends with, and what the loader's
// lines about a file that does not load end with (Kro_AppearDiscrmModel::SetFileAdvice).
inline constexpr const char* kCopyOrRemake = "copy the folder again or remake it with scripts/make_model_folder.sh";

// The model road: `source` segmented into `output` with the model folder `modelDir`,
// whose atlas is `atlas`.
//
// Command line: a model folder must be named ("-m"), and the output must end in ".3dm",
// ".img" or ".hdr".
//
// Model folder (ModelFolderUsable), its record first: where the folder holds its record
// ("appearance\model_record.txt", app/ModelRecord.h), every recorded file must be there,
// be a file and be the one recorded (a tree or a volume: its size and, in a record of
// version 2, its SHA-256; the settings: their recorded keys), and no tree may lie beyond
// the recorded ones. Then "appearance\setting.txt" must be there and read (a training
// target is named as such, with the script that makes a model folder of it); it is read
// once for every check. A settings line that names a key and gives no value, or a value
// cut short, is refused naming the line (FindSettingsLineFault). Then the settings'
// ModelType decides which files are checked, so that a file that the model never opens
// is no reason to refuse: each that is there must open, and a volume must hold what its
// head states. The trees may have no hole ("clf" and every "clf<j>" below the highest
// "clf<k>" there). A label mapping that is there must give every class the model outputs
// a label value from 0 to 255; where its reading stops at a line it cannot take, the line
// names that line. Settings that the loader refuses (empty, a folder, ModelType 0) are
// left to it, so that its own line says why. A missing "known.3dm", intensity template or
// label mapping is a warning naming what its absence costs.
//
// Source: a volume name the readers take, its files there and whole, voxels of 8 or 16
// bits; the model's box must lie inside it (ModelBoxLine).
//
// Output: not inside the model folder, nor a file of it that a segmentation reads (by any
// path), nor a file of the source or the atlas, nor an existing volume named as a
// subject's in a folder that holds the source; its folder must exist and be writable.
bool ModelRoadReady(const std::string& modelDir, const std::string& source, const std::string& atlas,
                    const std::string& output);

// The "-a" road: `source` run through the region competition against `atlas` into
// `output`. The command line and the source as above; the atlas as the source, and with
// the source's extents (an atlas of other extents lies on another grid), wherever it
// lies. Where an atlas of other extents is a model's or a training target's "atlas.3dm"
// (that training's box), the line sends the user to "-m" or to the model script. The
// output as above, without the model.
bool AtlasRoadReady(const std::string& source, const std::string& atlas, const std::string& output);

// Empty where the model's box lies inside a source of x by y by z voxels; else the line
// that refuses `source`, naming the grid of the model's subjects (ModelGrid) where the
// model has its intensity template `templatePath`.
std::string ModelBoxLine(const SubVolume& box, const std::string& source, int x, int y, int z,
                         const std::string& templatePath);

// The grid of the training subjects, "X x Y x Z": the extents of the model's intensity
// template `templatePath`, which is the first subject whole (the atlas and the box may be
// smaller). Empty for a model without a template.
std::string ModelGrid(const std::string& templatePath);

// False, with one line, when `path` names an Analyze pair whose header states voxels the
// reader refuses (VoxelBitsRefused: 32-bit floats, say); the line names the volume (what:
// "volume", "atlas"), its bits per voxel, what the readers take and the README's
// conversion. True for any other volume.
bool VoxelBitsReadable(const char* what, const std::string& path);
