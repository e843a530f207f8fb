#include "app/LabelMapping.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "numerics/TextFunctions.h"

namespace {

// A whole number of a line: its value (held at 2^32 in magnitude, so that a number
// outside 32 bits stays outside every range) and its digits as a message shows them.
struct WholeNumber {
  int64_t value = 0;
  std::string shown;
};

// The fields of a line: its runs of characters other than spaces and tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = line.find_first_not_of(" \t"); at != std::string::npos;) {
    const size_t end = line.find_first_of(" \t", at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
  }
  return fields;
}

// True when the whole field is an optional sign and decimal digits, as "%d" takes it.
bool ReadWholeNumber(const std::string& field, WholeNumber& number) {
  if (field.empty()) return false;
  const size_t digits = field[0] == '+' || field[0] == '-' ? 1 : 0;
  // ScanWholeNumber would also pass over white space before the sign: this field has none.
  if (digits >= field.size() || !std::isdigit(static_cast<unsigned char>(field[digits]))) return false;
  const char* p = field.c_str();
  if (!ScanWholeNumber(p, number.value) || p != field.c_str() + field.size()) return false;
  // The number as it is, without a '+' or leading zeros, at any length (a value that
  // does not fit 32 bits is shown as written, not as the value it is held at).
  const size_t first = field.find_first_not_of('0', digits);
  number.shown = first == std::string::npos ? "0" : (field[0] == '-' ? "-" : "") + field.substr(first);
  return true;
}

std::string Classes(int numClasses) { return "0 to " + std::to_string(numClasses - 1); }

}  // namespace

LabelMappingReading ReadLabelMappingText(const std::string& text, int numClasses) {
  LabelMappingReading reading;
  reading.entries.assign(kLabelMappingEntries, -1);
  // A class beyond the table is none the model can have.
  const int classes = std::min(numClasses, kLabelMappingEntries);
  // The line (from 1) that gave each class, 0 for none.
  std::vector<int> givenOn(kLabelMappingEntries, 0);
  const std::vector<std::string> lines = TextLines(text);
  const auto refuse = [&reading](std::string fault) {
    reading.entries.assign(kLabelMappingEntries, -1);
    reading.fault = std::move(fault);
    return reading;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const int number = static_cast<int>(i) + 1;
    const std::string named = "line " + std::to_string(number) + " " + QuotedLine(line);
    const std::vector<std::string> fields = Fields(line);
    WholeNumber value, cls;
    if (fields.size() != 2 || !ReadWholeNumber(fields[0], value) || !ReadWholeNumber(fields[1], cls))
      return refuse(named + " is not \"<label value> <class>\": each line gives a label value from 0 to 255, "
                            "then one of the model's classes " + Classes(numClasses) + "; mend that line");
    if (value.value < 0 || value.value > 255)
      return refuse(named + " gives the label value " + value.shown +
                    "; label values run from 0 to 255, mend that line");
    if (cls.value < 0 || cls.value >= classes) {
      // Columns written the other way round read as a class and a label value.
      const bool swapped = value.value < classes && cls.value >= 0 && cls.value <= 255;
      return refuse(named + " gives class " + cls.shown + ", which the model does not have (its classes are " +
                    Classes(numClasses) + "); mend that line" +
                    (swapped ? "; the label value comes first, then the class" : ""));
    }
    const size_t c = static_cast<size_t>(cls.value);
    if (givenOn[c] > 0)
      return refuse("lines " + std::to_string(givenOn[c]) + " " + QuotedLine(lines[static_cast<size_t>(givenOn[c] - 1)]) +
                    " and " + std::to_string(number) + " " + QuotedLine(line) + " both give class " + cls.shown +
                    "; mend one of them");
    givenOn[c] = number;
    reading.entries[c] = static_cast<int>(value.value);
  }

  for (int c = 0; c < classes; ++c)
    if (reading.entries[static_cast<size_t>(c)] < 0)
      return refuse("it gives no label value for class " + std::to_string(c) + " of the model's classes " +
                    Classes(numClasses) + "; add a line \"<label value> " + std::to_string(c) + "\"");
  return reading;
}

void ApplyLabelMapping(const std::vector<int>& entries, HeapMatrix3D<unsigned char>& labels) {
  if (labels.NumElements() == 0) return;
  for (int z = 0; z < labels.dim0(); ++z)
    for (int y = 0; y < labels.dim1(); ++y)
      for (int x = 0; x < labels.dim2(); ++x) {
        const size_t v = labels(z, y, x);
        if (v >= entries.size()) continue;
        const int e = entries[v];
        if (e >= 0 && e <= 255) labels(z, y, x) = static_cast<unsigned char>(e);
      }
}
