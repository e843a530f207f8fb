#pragma once
// The segmentation road (training: PrepareTrainingData.h and TrainAutoContext.h).
//
// Sources are 16-bit volumes: a ".3dm" volume file of 16-bit voxels or an Analyze pair.
// Per source volume, after the checks before any work (SegmentChecks.h), which read every
// file of the model folder that the run uses once (ModelFolder.h):
// - the appearance model is built from those bytes ("appearance models ok.");
// - the volume is read;
// - a region competition runs inside the model's box against the model's atlas;
// - its labels become the atlas feature's volume of the model;
// - the intensities are normalised against the model's templates by its "IntensityType";
// - the auto-context passes label the box, with the smoothness factor;
// - the box's labels are pasted into a volume of the source's extents (0 outside);
// - the classes are mapped back to label values through "label_mapping.txt" as read;
// - the labels are written by the output's extension (".3dm", or an Analyze pair for
//   ".img" / ".hdr").
//
// Progress goes to standard output, in this order: "appearance models ok.", "processing
// volume: <path>", "size: depth=.., height=.., width=..", the region competition's lines,
// the normalisation's lines, "assigned_sd = 0.000000", "Intensity Normalization
// Complete!", "computing probability masks..." and the model's lines, then the output
// path. Warnings and refusals go to standard error (platform/ConsoleStreams.h). A source
// whose extents are not those of the model's training subjects (its intensity
// template's) gets a "warning:" line after the "size:" line.
//
// A volume fails with one line, and nothing is written for it, when a check before the
// work refuses it, or later when: the appearance models do not load (the loader's line,
// with what to do where a file is damaged); the source cannot be read; the region
// competition fails; the model cannot label the volume; the output cannot be written
// (the line gives the system's reason). Nothing of the model folder is opened after the
// checks. A file that is there is never called missing. The output is written
// under temporary names beside it and renamed into place when complete (WriteVolume), so
// a run that is stopped or fails leaves no output behind.
//
// An Analyze output (with the model or "-a") states the source's geometry as read with
// its voxels (ReadVolume with a geometry): its voxel sizes (per axis the absolute value,
// 1.0 where that is not finite or is 0), its orient and its SPM origin, so the labels lie
// where their source lies. A ".3dm" source has none, and its labels state 1.0 and no
// origin. A ".3dm" output has no place for it.
#include <functional>
#include <string>
#include <vector>

#include "volume/HeapMatrix3D.h"

class Kro_BrainSetting;

// Segments setting.source into setting.target with the model folder setting.modelDir
// (singleFile 1), or every ".3dm" volume of the folder setting.source into
// "<target>/<name>_label.3dm" (singleFile 0; a failing volume is reported and skipped).
// With atlasGiven, only the first volume's region competition against gAtlasPath (two
// iterations, no box) is written to the target; no model file is read. True when every
// volume was written (also for an empty folder, where nothing is done).
bool SegmentVolumes(const Kro_BrainSetting& setting, bool atlasGiven);

// Test-only: while `observer` is not empty, every segmentation with a model folder hands
// it to the model it loads (Kro_AppearDiscrmModel::SetPassObserverForTesting), which calls
// it with each auto-context pass's maps. An empty function stops it. One thread only.
void WatchPassesForTesting(std::function<void(int pass, const HeapMatrix3D<unsigned char>* maps)> observer);
