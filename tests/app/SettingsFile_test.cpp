#include "app/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "app/IntensityNormalization.h"

TEST(SettingsFileTest, TrainingRunWritesSevenLinesTruncatingOnlyWithTheFirst) {
  TempFolder folder;
  WriteFileText(folder.file("setting.txt"), "ModelType: 1\nstale line\n");
  ASSERT_TRUE(WriteModelSettings(folder.path(), 3, 5, SubVolume(1, 2, 3, 14, 15, 16)));

  // A template whose positive voxels run from 50 to 150 gives the intensity range.
  HeapMatrix3D<short> templ, volume;
  templ.SetSize(4, 4, 4);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) templ(z, y, x) = z < 2 ? 50 : 150;
  volume = templ;
  testing::internal::CaptureStdout();
  EstimateIntensityRange(templ, volume, SubVolume(0, 0, 0, 3, 3, 3), folder.path());
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(ReadFileText(folder.file("setting.txt")),
            "ModelType: 3\n"
            "NumberofClasses: 5\n"
            "Radius: 5\n"
            "Sub-volume: 1 2 3 14 15 16\n"
            "IntensityRange:50 150\n"
            "IntensityType: 4\n"
            "ClassifierVersion: 0\n");
}

// A settings file that does not open (a missing folder) or whose close fails (a link
// to /dev/full, as a full disk): one line with the system's reason, also for the four
// lines of WriteModelSettings, which stop at the first that fails.
TEST(SettingsFileTest, UnwritableSettingsFileIsReported) {
  TempFolder folder;
  const std::string missing = folder.file("no/such/folder");
  const std::string full = folder.file("full");
  std::filesystem::create_directories(full);
  std::filesystem::create_symlink("/dev/full", full + "/setting.txt");
  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {{missing, "No such file or directory"}, {full, "No space left on device"}};
  for (const auto& c : cases) {
    const std::string line = "Cannot write the settings file " + c.folder + "/setting.txt: " + c.reason + "\n";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteSettingLine(c.folder, "Radius: 5\n", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteModelSettings(c.folder, 3, 2, SubVolume()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  }
}

TEST(SettingsFileTest, LabelMappingLineHasTwoBlanks) {
  EXPECT_EQ(LabelMappingLine(7, 2), "7  2\n");
  EXPECT_EQ(LabelMappingLine(-1, 0), "-1  0\n");
}
