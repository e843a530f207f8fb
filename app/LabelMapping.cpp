#include "app/LabelMapping.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "app/SegmentChecks.h"
#include "numerics/TextFunctions.h"
#include "platform/Conversions.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"

namespace {

// Next whole number of the text at `pos`, as the "%d" of a pair reads it; false when
// there is none or it does not fit 32 bits.
bool NextWholeNumber(const std::string& text, size_t& pos, int& value) {
  const char* start = text.c_str() + pos;
  const char* end = start;
  int64_t v = 0;
  if (!ScanWholeNumber(end, v) || !FitsInt32(v)) return false;
  pos += static_cast<size_t>(end - start);
  value = static_cast<int>(v);
  return true;
}

int LineAt(const std::string& text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

}  // namespace

LabelMappingReading ReadLabelMappingText(const std::string& original) {
  std::string text = original;
  StripByteOrderMark(text);
  LabelMappingReading reading;
  reading.entries.assign(kLabelMappingEntries, -1);
  size_t pos = 0;
  while (true) {
    const size_t pairStart = pos;
    int value = 0, cls = 0;
    if (!NextWholeNumber(text, pos, value) || !NextWholeNumber(text, pos, cls)) {
      const size_t rest = text.find_first_not_of(" \t\r\n\v\f", pairStart);
      if (rest != std::string::npos) reading.stopLine = LineAt(text, rest);
      break;
    }
    if ((value < 0 || value > 255) && reading.outOfRangeLine == 0) {
      reading.outOfRangeLine = LineAt(text, text.find_first_not_of(" \t\r\n\v\f", pairStart));
      reading.outOfRangeValue = value;
    }
    if (cls >= 0 && cls < kLabelMappingEntries) reading.entries[static_cast<size_t>(cls)] = value;
  }
  return reading;
}

std::vector<int> LabelMappingEntries(const std::string& text) { return ReadLabelMappingText(text).entries; }

std::string TextLine(const std::string& text, int number) {
  const std::vector<std::string> lines = TextLines(text);
  return number >= 1 && number <= static_cast<int>(lines.size()) ? lines[static_cast<size_t>(number - 1)] : "";
}

void ApplyLabelMapping(const std::string& text, HeapMatrix3D<unsigned char>& labels) {
  const std::vector<int> entry = LabelMappingEntries(text);
  if (labels.NumElements() == 0) return;
  for (int z = 0; z < labels.dim0(); ++z)
    for (int y = 0; y < labels.dim1(); ++y)
      for (int x = 0; x < labels.dim2(); ++x) {
        const int e = entry[labels(z, y, x)];
        if (e >= 0) labels(z, y, x) = LowByte(e);
      }
}

void ReadLabelMapping(const std::string& modelDir, HeapMatrix3D<unsigned char>& labels) {
  const std::string path = modelDir + "/" + layout::kAppearanceFolder + "/" + layout::kLabelMappingFile;
  std::string text;
  if (ReadTextFile(path, kMaxModelTextBytes, text)) ApplyLabelMapping(text, labels);
}
