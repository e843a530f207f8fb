#pragma once
// Edits of a model folder's record that tests make: the record of an older version, as a
// folder made before records held digests carries it.
#include <string>

#include "numerics/TextFunctions.h"

// The record `text` (version 3, as the model script writes it) as a record of version 1:
// each tree's and volume's line without its digest, the settings' values turned into
// their keys.
inline std::string RecordOfVersion1(const std::string& text) {
  std::string out, keys;
  for (const std::string& line : TextLines(text)) {
    const size_t blank = line.rfind(' ');
    if (line.rfind("setting.txt setting ", 0) == 0) {
      const std::string rest = line.substr(20);
      keys += " " + rest.substr(0, rest.find(' '));
      continue;
    }
    if (line == "label_mapping.txt text") out += "setting.txt keys" + keys + "\n";
    out += (line.size() > 65 && blank == line.size() - 65 ? line.substr(0, blank) : line) + "\n";
  }
  return "segmenter model record 1" + out.substr(out.find('\n'));
}
