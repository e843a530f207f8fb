/*
 * Tests how Kro_AppearanceAll loads a model folder: the settings file, the pass trees and the
 * atlas, and what each load prints. A Load helper captures standard output and standard error so
 * both can be compared exactly; a "%s" in an expected message stands for the temporary folder.
 * Table-driven cases check that the model type sets the global tree-layout, feature-version and
 * classifier-version flags before trees are read. They also check that each unusable setting or
 * tree fails the load with one line on standard error. Later tests cover the labels handed over by
 * Load(nullptr, labels), the whole-volume box and the end-point settings.
 */
#include "models/Kro_AppearanceAll.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ModelFolderFixture.h"
#include "TestSupport.h"
#include "features/FeatureFlags.h"
#include "features/Object3DSample.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtFlags.h"
#include "platform/BinaryWriter.h"
#include "platform/FolderCommands.h"

namespace {

using namespace model_fixture;
using Volume = HeapMatrix3D<unsigned char>;

// A one-leaf tree in the older two-branch node layout (read when gTreeLayoutFlag is 0).
void WriteOldLayoutLeaf(const std::string& path, const std::vector<float>& posterior) {
  // Binary mode writes the fields byte for byte, with no newline translation.
  std::ofstream file(path, std::ios::binary);
  BinaryWriter out(file);
  out.i32(0);
  out.i32(0);
  out.i32(0);  // node-classifier code
  out.u8(0);   // no classifier
  out.u8(0);   // no child 0
  out.u8(0);   // no child 1
  out.i32(1);
  out.i32(static_cast<int32_t>(posterior.size()));
  for (float p : posterior) out.f32(p);
}

// What a load printed: progress on standard output, refusals and warnings on standard
// error.
struct Console {
  std::string out, err;
};

std::ostream& operator<<(std::ostream& os, const Console& c) {
  return os << "\nstdout:\n" << c.out << "stderr:\n" << c.err;
}

// The load's result goes out through *result because the captured console is the return value;
// labels, when given, are passed straight to Load.
Console Load(Kro_AppearanceAll& all, const std::string& folder, bool* result, const Volume* labels = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  *result = all.Load(folder.c_str(), labels);
  Console c;
  c.err = testing::internal::GetCapturedStderr();
  c.out = testing::internal::GetCapturedStdout();
  return c;
}

// Every load prints this line on standard output first, whether or not it then fails.
std::string SettingLine(const std::string& folder) { return "setting file: " + folder + "/setting.txt\n"; }

// The flags are set before the model's trees are read and its pool is built: a type-1
// tree only reads in the older layout, and the pool begins with the atlas feature only
// with feature version 1.
TEST(AppearanceAll, FlagsPerModelTypeAreSetBeforeTheModelLoads) {
  // treeLayout and featureVersion are the flag values the load must leave behind. firstKind is the
  // kind of the provider's first pool feature, and extraOut is what the tree reader prints after
  // the settings line.
  struct Case {
    int type;
    int treeLayout, featureVersion;
    uint8_t firstKind;
    const char* className;
    const char* extraOut;
  };
  const Case cases[] = {
      {1, 0, 0, 'I', "Kro_AppearDiscrmModelVeskSepHippo", "tree num of features=0"},
      {2, 1, 0, 'I', "Kro_AppearDiscrmModelVesk", "tree num of features=0"},
      {3, 1, 1, 't', "Kro_AppearDiscrmModelKro40", ""},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    // All three types share these settings, but only type 3 copies ClassifierVersion into its
    // global flag; the other types leave it at 0.
    WriteFileText(tmp.file("setting.txt"), Settings(c.type, 2, 1, "1 2 3 4 5 6") +
                                               "IntensityRange:3 200\nIntensityType: 260\nClassifierVersion: 2\n");
    if (c.type == 1) {
      // Type 1 reads trees in the older layout, so its folder needs a tree in that format.
      WriteOldLayoutLeaf(tmp.file("clf"), {0.5f, 0.5f});
    } else {
      WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
    }
    // No type sets these two flags to 7, so each check below proves the load wrote the flag rather
    // than found it.
    gTreeLayoutFlag = 7;
    gFeatureVersion = 7;
    gClassifierVersion = 0;
    Kro_AppearanceAll all;
    bool ok = false;
    const Console console = Load(all, tmp.path(), &ok);
    ASSERT_TRUE(ok) << c.type << console;
    EXPECT_EQ(console.out, SettingLine(tmp.path()) + c.extraOut) << c.type;
    EXPECT_EQ(console.err, "") << c.type;
    EXPECT_EQ(gTreeLayoutFlag, c.treeLayout) << c.type;
    EXPECT_EQ(gFeatureVersion, c.featureVersion) << c.type;
    EXPECT_EQ(gClassifierVersion, c.type == 3 ? 2 : 0) << c.type;
    EXPECT_EQ(all.ModelType(), c.type);
    EXPECT_EQ(all.IntensityType(), 4);
    EXPECT_EQ(all.NumClasses(), 2);
    ASSERT_NE(all.Model(), nullptr);
    ASSERT_FALSE(all.Model()->Provider()->featurePool.empty());
    EXPECT_EQ(all.Model()->Provider()->featurePool[0].kind, c.firstKind) << c.type;
    // The box comes from the Sub-volume line "1 2 3 4 5 6", giving x0 = 1 and z1 = 6.
    SubVolume b;
    all.GetBox(b);
    EXPECT_EQ(b.x0, 1);
    EXPECT_EQ(b.z1, 6);
  }
}

TEST(AppearanceAll, UnusableSettingsOrModelFilesFailTheLoad) {
  struct Case {
    const char* name;
    std::string settings;  // "/": a folder in place of the file
    bool writeTree;
    std::string message;  // on standard error; "%s" stands for the folder
  };
  // Both messages name the settings path. The model-type message is completed per case with the
  // refused type and a closing parenthesis.
  const std::string invalid = "invalid model settings in %s/setting.txt\n";
  const std::string noModel = "%s/setting.txt names no model that can segment (ModelType ";
  // These values are refused as invalid: 0 or 257 classes, a radius of 0, 11 or beyond, a
  // sub-volume without six numbers, and a missing class count. A missing model type is reported as
  // type 0.
  const Case cases[] = {
      {"no classes", Settings(3, 0, 5, "0 0 0 1 1 1"), true, invalid},
      {"too many classes", Settings(3, 257, 5, "0 0 0 1 1 1"), true, invalid},
      {"negative radius", Settings(2, 4, -1, "0 0 0 1 1 1"), true, invalid},
      {"radius 0", Settings(3, 2, 0, "0 0 0 1 1 1"), true, invalid},
      {"radius 11", Settings(3, 2, 11, "0 0 0 1 1 1"), true, invalid},
      {"radius too large", Settings(1, 4, 256, "0 0 0 1 1 1"), true, invalid},
      {"missing class count", "ModelType: 3\nRadius: 5\n", true, invalid},
      {"sub-volume of five numbers", Settings(3, 2, 1, "0 0 0 1 1"), true, invalid},
      {"sub-volume without numbers", Settings(3, 2, 1, ""), true, invalid},
      {"unknown model type", Settings(7, 4, 5, "0 0 0 1 1 1"), true, noModel + "7)\n"},
      {"model type 0", Settings(0, 2, 1, "0 0 0 1 1 1"), true, noModel + "0)\n"},
      {"no model type", "NumberofClasses: 2\nRadius: 1\nSub-volume: 0 0 0 1 1 1\n", true, noModel + "0)\n"},
      {"empty settings", "", true, "Cannot read the model settings %s/setting.txt: the file is empty\n"},
      {"a folder for settings", "/", true, "Cannot read the model settings %s/setting.txt: not a regular file\n"},
      {"missing clf", Settings(3, 2, 1, "0 0 0 1 1 1"), false, "Unable to open classifier file: %s/clf\n"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    // A settings value of "/" stands for a folder created where the settings file would be.
    if (c.settings == "/") {
      MakeFolder(tmp.file("setting.txt"));
    } else {
      WriteFileText(tmp.file("setting.txt"), c.settings);
    }
    if (c.writeTree) WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
    Kro_AppearanceAll all;
    bool ok = true;
    const Console console = Load(all, tmp.path(), &ok);
    const std::string folder = tmp.path();
    std::string message = c.message;
    const size_t at = message.find("%s");
    // Only the first "%s" is replaced; each message holds at most one.
    if (at != std::string::npos) message.replace(at, 2, folder);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(all.LoadFailed()) << c.name;
    EXPECT_FALSE(all.HasModel()) << c.name;
    EXPECT_EQ(console.err, message) << c.name;
    // Even on failure, standard output carries only the settings line, so each refusal appears on
    // standard error alone.
    EXPECT_EQ(console.out, SettingLine(tmp.path())) << c.name;
  }
}

// The radius is accepted from 1 to 10 (training writes 5).
TEST(AppearanceAll, RadiusFromOneToTenLoads) {
  // The two ends of the accepted radius range, next to 0 and 11, which the previous test refuses.
  for (int radius : {1, 10}) {
    TempFolder tmp;
    WriteFileText(tmp.file("setting.txt"), Settings(3, 2, radius, "0 0 0 30 30 30"));
    WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
    Kro_AppearanceAll all;
    bool ok = false;
    const Console console = Load(all, tmp.path(), &ok);
    EXPECT_TRUE(ok) << radius << console;
    ASSERT_TRUE(all.HasModel());
    EXPECT_EQ(all.Model()->Radius(), radius);
  }
}

TEST(AppearanceAll, CorruptPassTreeFailsTheLoad) {
  TempFolder tmp;
  WriteFileText(tmp.file("setting.txt"), Settings(3, 2, 1, "0 0 0 1 1 1"));
  WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
  // Three bytes cannot hold a tree, so reading the third pass's file fails, and the whole load
  // fails with it.
  WriteFileBytes(tmp.file("clf2"), {1, 2, 3});
  Kro_AppearanceAll all;
  bool ok = true;
  const Console console = Load(all, tmp.path(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(all.LoadFailed());
  EXPECT_NE(console.err.find("Truncated or corrupt classifier file: "), std::string::npos) << console;
  EXPECT_NE(console.err.find("clf2"), std::string::npos) << console;
  EXPECT_EQ(console.out.find("clf2"), std::string::npos) << console;
}

// The generative model is still read (the boundary evolution uses it), but it cannot
// segment: the load fails with one line naming the file.
TEST(AppearanceAll, WithoutSettingsTheGenerativeModelIsReadAndTheLoadFails) {
  TempFolder tmp;
  Kro_AppearanceAll all;
  bool ok = true;
  const Console console = Load(all, tmp.path(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(all.LoadFailed());
  EXPECT_EQ(console.out, SettingLine(tmp.path()));
  EXPECT_EQ(console.err, "Cannot read the model settings " + tmp.path() + "/setting.txt: no such file\n");
  // With no settings, every query reports empty: type 0, no classes, no edge volume, a refused
  // Segment and an empty posterior.
  EXPECT_EQ(all.ModelType(), 0);
  EXPECT_EQ(all.NumClasses(), 0);
  EXPECT_EQ(all.EdgeVolume(), nullptr);
  Volume labels;
  EXPECT_FALSE(all.Segment(nullptr, labels, 0.5f, nullptr));
  VectorQo<double> post;
  all.Posterior(post, 0, 0, 0);
  EXPECT_EQ(ElementCount(post), 0);
}

TEST(AppearanceAll, LoadWithoutFolderCopiesLabelsIntoTheAtlas) {
  TempFolder tmp;
  WriteFileText(tmp.file("setting.txt"), Settings(3, 2, 1, "0 0 0 1 1 1"));
  WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
  Kro_AppearanceAll all;
  bool ok = false;
  Load(all, tmp.path(), &ok);
  ASSERT_TRUE(ok);
  Volume labels;
  labels.SetSize(2, 3, 4);
  labels.Fill(6);
  // A null folder makes Load return false, yet the given labels are still copied into the
  // provider's atlas, dimensions included.
  EXPECT_FALSE(all.Load(nullptr, &labels));
  const Volume& atlas = all.Model()->Provider()->getAtlasVolume();
  ASSERT_EQ(atlas.dim2(), 4);
  EXPECT_EQ(atlas(1, 2, 3), 6);
}

TEST(AppearanceAll, WholeVolumeBox) {
  Kro_AppearanceAll all;
  // The arguments are the x, y and z sizes; the box spans 0 to size - 1 on each axis, inclusive.
  all.SetWholeVolumeBox(120, 100, 80);
  SubVolume b;
  all.GetBox(b);
  EXPECT_EQ(std::vector<int>({b.x0, b.y0, b.z0, b.x1, b.y1, b.z1}), std::vector<int>({0, 0, 0, 119, 99, 79}));
}

}  // namespace

namespace {

// The atlas feature reads "atlas.3dm" of the model folder until the driver hands the
// region-competition labels over with Load(null, labels).
TEST(AppearanceAll, AtlasFeatureReadsTheFolderAtlasThenTheGivenLabels) {
  TempFolder tmp;
  WriteFileText(tmp.file("setting.txt"), Settings(3, 2, 1, "0 0 0 4 4 4"));
  // The stump splits on an atlas value of 3. The checks below show that 4 leads to label 1 and 1
  // leads to label 0.
  WriteAtlasStumpTree(tmp.file("clf"), 3.0f, {0.75, 0.25}, {0.25, 0.75});
  WriteUniformVolume(tmp.file("atlas.3dm"), 5, 5, 5, 4);
  Kro_AppearanceAll all;
  bool ok = false;
  Load(all, tmp.path(), &ok);
  ASSERT_TRUE(ok);
  Volume source;
  source.SetSize(5, 5, 5);
  source.Fill(80);
  ASSERT_TRUE(all.SetVolume(source, nullptr, nullptr));
  std::vector<Volume> probs(2);
  Volume labels;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(all.Segment(nullptr, labels, 0.5f, probs.data()));
  EXPECT_EQ(labels(2, 2, 2), 1);  // folder atlas 4 >= 3
  Volume regions;
  regions.SetSize(5, 5, 5);
  regions.Fill(1);
  // Handing over labels without a folder returns false, but from now on the atlas feature reads 1
  // everywhere.
  EXPECT_FALSE(all.Load(nullptr, &regions));
  ASSERT_TRUE(all.Segment(nullptr, labels, 0.5f, probs.data()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(labels(2, 2, 2), 0);  // region labels 1 < 3
}

TEST(AppearanceAll, EndPointSettingsUpdateTheBoxButKeepTheModel) {
  TempFolder tmp;
  WriteFileText(tmp.file("setting.txt"), Settings(3, 2, 1, "0 0 0 4 4 4"));
  WriteLeafTree(tmp.file("clf"), {0.5, 0.5});
  MakeFolder(tmp.file("end"));
  // The end-point file gives another type, class count and radius. Only its box and intensity type
  // are taken, as the checks below show.
  WriteFileText(tmp.file("end/setting.txt"), Settings(1, 9, 9, "1 1 1 3 3 3") + "IntensityType: 2\n");
  Kro_AppearanceAll all;
  bool ok = false;
  Load(all, tmp.path(), &ok);
  ASSERT_TRUE(ok);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(all.LoadEndPointSetting(tmp.path().c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "setting file for end points: " + tmp.path() + "/end/setting.txt\n");
  SubVolume b;
  all.GetBox(b);
  EXPECT_EQ(b.x0, 1);
  EXPECT_EQ(all.IntensityType(), 2);
  EXPECT_EQ(all.ModelType(), 3);
  EXPECT_EQ(all.NumClasses(), 2);
}

}  // namespace
