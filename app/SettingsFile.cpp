/*
 * Writes the model's settings file one line per call, each call opening, writing and closing the
 * file, and formats the lines of the model settings and the label mapping. WriteModelSettings
 * chains four WriteSettingLine calls, of which only the first truncates, so the file starts afresh
 * and every later line is appended.
 */
#include "app/SettingsFile.h"

#include <cerrno>
#include <cstdio>

#include "numerics/TextFunctions.h"
#include "platform/ConsoleStreams.h"
#include "platform/NativePath.h"
#include "platform/SystemReason.h"
#include "volume/FolderLayout.h"

bool WriteSettingLine(const std::string& folder, const std::string& line, bool truncate) {
  const std::string path = layout::InFolder(folder, layout::kSettingsFile);
  // The system's reason, taken where the step fails.
  const auto fail = [&](int error) {
    PrintProblem(WithReason("Cannot write the settings file " + ShownPath(path), error));
    return false;
  };
  errno = 0;
  std::FILE* f = OpenFile(path, truncate ? "wt" : "at");
  if (!f) return fail(errno);
  const bool written = std::fputs(line.c_str(), f) >= 0;
  // Taken at once, because the fclose that follows may change errno.
  const int writeError = errno;
  // The file is closed even after a failed write; when both steps fail, the reason given is the
  // write's, as the first failure.
  if (std::fclose(f) != 0) return fail(written ? errno : writeError);
  if (!written) return fail(writeError);
  return true;
}

namespace {

std::string Format(const char* format, int a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a);
  return buffer;
}

}  // namespace

bool WriteModelSettings(const std::string& folder, int modelType, int numClasses, const SubVolume& box) {
  // The first line that fails ends the writing: one line says why.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "Sub-volume: %d %d %d %d %d %d\n", box.x0, box.y0, box.z0, box.x1, box.y1,
                box.z1);
  // The && chain stops at the first line that cannot be written, so nothing is written after it.
  return WriteSettingLine(folder, Format("ModelType: %d\n", modelType), true) &&
         WriteSettingLine(folder, Format("NumberofClasses: %d\n", numClasses), false) &&
         WriteSettingLine(folder, Format("Radius: %d\n", 5), false) && WriteSettingLine(folder, buffer, false);
}

std::string LabelMappingLine(int labelValue, int classNumber) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d  %d\n", labelValue, classNumber);
  return buffer;
}
