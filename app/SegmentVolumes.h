#pragma once
// The segmentation road (training: PrepareTrainingData.h and TrainAutoContext.h).
//
// Sources are 16-bit volumes: a ".3dm" volume file of 16-bit voxels or an Analyze pair.
// Per source volume: the appearance model of "<model>\appearance" is loaded ("appearance
// models ok."), the volume read, a region competition run inside the model's box against
// the atlas (gAtlasPath), its labels handed to the model as the atlas feature's volume,
// the intensities normalised against the model's templates by the model's
// "IntensityType", the box labelled by the auto-context passes with the smoothness
// factor, pasted into a volume of the source's extents (0 outside the box), remapped
// through "label_mapping.txt" and written by the output's extension (".3dm", or an
// Analyze pair for ".img" / ".hdr").
//
// Console lines, in order: "appearance models ok.", "processing volume: <path>", "size:
// depth=.., height=.., width=..", a "warning:" line where the source's extents are not
// those of the model's training subjects (its intensity template's), the region
// competition's lines, the normalisation's lines, "assigned_sd = 0.000000", "Intensity
// Normalization Complete!", "computing probability masks..." and the model's lines, then
// the output path.
//
// Without "-m" and "-a" the run fails at once, naming both. A volume fails, with one line
// naming the file or value and nothing written for it, when: the output's extension is
// not ".3dm", ".img" or ".hdr"; the output lies inside the model folder (by its path as
// written or with links resolved), or a file of it (its ".img" or ".hdr", or the ".3dm")
// is a file the run reads, the source's, the atlas's or one of the model folder that a
// segmentation may read (in its "appearance" folder), by any path, or would stand where
// such a file of the model that is missing is read (the "appearance" folder by another
// path); the output is named as a subject's volume ("<name>.brain" or "<name>.label" with
// ".hdr" or ".img") and its ".hdr" or ".img" exists in a folder that holds the source
// (the one the source's path names, or one where a file of the source lies with its links
// resolved), by any path to that folder (such a target in another folder is replaced like
// any output; where that folder cannot be listed, such a target is refused, as the source
// may lie there under another name) (these checked before any work, whatever links lie
// under the model folder; with "-a" only the source, the atlas and the subject's name);
// then, still before any work: the model folder has no "appearance\setting.txt" (a
// training target, one that holds "training_done.txt", is named as such; not with "-a")
// or its settings cannot be reached or opened, or another file of it that a segmentation
// reads is there and cannot be read whole, or its atlas is missing (ModelFilesReadable);
// the source's extension is not ".hdr", ".img" or ".3dm"; the source's files cannot be
// read whole (VolumeFileFault); the source is a pair whose header states voxels of other
// than 8 or 16 bits (a 32-bit float volume, say: VoxelBitsReadable); with "-a" the
// atlas's extension is not ".hdr", ".img" or ".3dm", its files cannot be read whole or it
// is such a pair of other voxels; the output's folder does not exist, cannot be reached
// or written, or a file of the output there is another user's in a sticky folder; the
// appearance models do not load; the source cannot be read; the model's box does not lie
// inside the source; the region competition fails (with "-a": the atlas does not fit the
// source); the model cannot label the volume; the output cannot be written (the line
// gives the system's reason). A file that is there is never called missing. The output is
// written under temporary names beside it and renamed into place when complete
// (WriteVolume), so a run that is stopped or fails leaves no output behind.
//
// An Analyze output (with the model or "-a") states the source's geometry as read with
// its voxels (ReadVolume with a geometry): its voxel sizes (per axis the absolute value,
// 1.0 where that is not finite or is 0), its orient and its SPM origin, so the labels lie where
// their source lies; a ".3dm" source has none, and its labels state 1.0 and no origin.
// A ".3dm" output has no place for it.
#include <functional>
#include <string>

#include "volume/HeapMatrix3D.h"

class Kro_BrainSetting;

// Segments setting.source into setting.target with the model folder setting.modelDir
// (singleFile 1), or every ".3dm" volume of the folder setting.source into
// "<target>/<name>_label.3dm" (singleFile 0; a failing volume is reported and skipped).
// With atlasGiven, only the first volume's region competition against gAtlasPath (two
// iterations, no box) is written to the target; no model file is read. True when every
// volume was written (also for an empty folder, where nothing is done).
bool SegmentVolumes(const Kro_BrainSetting& setting, bool atlasGiven);

// False, with one line, when `path` names an Analyze pair whose header states voxels the
// reader refuses (VoxelBitsRefused: 32-bit floats, say); the line names the volume (what:
// "volume", "atlas"), its bits per voxel, what the readers take and the README's
// conversion. True for any other volume.
bool VoxelBitsReadable(const char* what, const std::string& path);

// Rewrites `labels` through "<modelDir>/appearance/label_mapping.txt": pairs "label class"
// (whitespace-separated whole numbers) map class (0 .. 499) back to its label value; a
// voxel v whose class has a mapping becomes the low 8 bits of that value. Reading stops
// at the first pair that does not read as two numbers. No file: nothing changes.
void ReadLabelMapping(const std::string& modelDir, HeapMatrix3D<unsigned char>& labels);
// The same on the text of such a file.
void ApplyLabelMapping(const std::string& text, HeapMatrix3D<unsigned char>& labels);

// Test-only: while `observer` is not empty, every segmentation with a model folder hands
// it to the model it loads (Kro_AppearDiscrmModel::SetPassObserverForTesting), which calls
// it with each auto-context pass's maps. An empty function stops it. One thread only.
void WatchPassesForTesting(std::function<void(int pass, const HeapMatrix3D<unsigned char>* maps)> observer);
