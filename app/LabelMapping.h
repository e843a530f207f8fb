#pragma once
// The label mapping "label_mapping.txt" of a model folder, which maps the model's classes
// back to the label values of the training's label volumes. Training writes one line
// "<label value>  <class>" ("%d  %d\n") for each class 0 to K - 1.
//
// A text is read line by line (lines as TextLines splits them, counted from 1):
// - a line of spaces and tabs alone, or an empty one, is passed over;
// - every other line is two whole numbers (an optional sign, then decimal digits: "+17"
//   and "017" are 17) separated by spaces or tabs, with spaces or tabs allowed before and
//   after, and nothing else: the label value, then the class;
// - the label value lies in 0 to 255 (an 8-bit label), the class in 0 to numClasses - 1;
//   a number that does not fit 32 bits is out of range like any other;
// - no class is given on two lines, and every class 0 to numClasses - 1 is given.
// The first fault in line order is reported; a class without a value is reported after
// all lines. A byte-order mark is the caller's to remove before.
#include <string>
#include <vector>

#include "volume/HeapMatrix3D.h"

// The table holds a label value for each class from 0 to kLabelMappingEntries - 1.
inline constexpr int kLabelMappingEntries = 500;

// What a mapping text reads as.
struct LabelMappingReading {
  // kLabelMappingEntries entries: the label value (0 to 255) of each class, -1 for none.
  // Where there is a fault, every entry is -1.
  std::vector<int> entries;
  // Empty when the text is usable; else one line saying what is wrong and where, written
  // to follow "Cannot use the label mapping <path>: ", e.g.
  //   line 2 "256  1" gives the label value 256; label values run from 0 to 255, mend that line
  std::string fault;
};

// Reads a mapping text for a model of `numClasses` classes (1 to 256, as the model's
// settings allow). Never fails otherwise: any text gives entries or a fault.
LabelMappingReading ReadLabelMappingText(const std::string& text, int numClasses);

// Rewrites `labels` through a table of ReadLabelMappingText: a voxel of class v whose entry
// lies in 0 to 255 becomes that value, as it is; every other voxel (an entry of -1, or a
// class past the table's end) stays.
void ApplyLabelMapping(const std::vector<int>& entries, HeapMatrix3D<unsigned char>& labels);
