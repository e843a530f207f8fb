#pragma once
// The label mapping "label_mapping.txt" of a model folder, which maps the model's classes
// back to the label values of the training's label volumes: pairs "<label value> <class>"
// of whole numbers separated by white space (training writes "%d  %d\n"), read one after
// the other, as "%d %d" reads them, until a pair does not read. A class from 0 to 499
// takes the label value of its last pair. A UTF-8 byte-order mark before the text is not
// part of it.
#include <string>
#include <vector>

#include "volume/HeapMatrix3D.h"

// The table holds a label value for each class from 0 to kLabelMappingEntries - 1.
inline constexpr int kLabelMappingEntries = 500;

// What a mapping text reads as.
struct LabelMappingReading {
  // The label value of each class, -1 for a class the text gives none.
  std::vector<int> entries;
  // The first pair read whose label value lies outside 0 to 255 (the values an 8-bit label
  // holds and training takes): its line (from 1; 0 where there is none) and its value.
  int outOfRangeLine = 0;
  int outOfRangeValue = 0;
  // Where the reading stopped at text that is not a pair (a comment, words after the
  // values, a lone number): that pair's first line (from 1); 0 where it read to the end.
  int stopLine = 0;
};
LabelMappingReading ReadLabelMappingText(const std::string& text);

// The table of such a text (ReadLabelMappingText's entries).
std::vector<int> LabelMappingEntries(const std::string& text);

// Line `number` (from 1) of a text, without its line end (and a "\r" before it).
std::string TextLine(const std::string& text, int number);

// Rewrites `labels` through the mapping text: a voxel v whose class has a label value
// becomes the low 8 bits of that value (the checks before any work refuse a value outside
// 0 to 255, so no value is cut on the segmentation road).
void ApplyLabelMapping(const std::string& text, HeapMatrix3D<unsigned char>& labels);

// The same through "<modelDir>/appearance/label_mapping.txt". No file, or one that does not
// read whole (ReadTextFile, at most kMaxModelTextBytes): nothing changes.
void ReadLabelMapping(const std::string& modelDir, HeapMatrix3D<unsigned char>& labels);
