/*
 * Tests the preparation of training data from a folder of subjects, each an Analyze brain and
 * label volume. The helpers build small synthetic subjects: cube-shaped label volumes, intensities
 * derived from the labels, and pairs written into a "src" folder. Some tests call
 * NumberLabelValues, LoadSubjectLabels or PrepareTrainingData directly and capture standard error.
 * Others run the program with RunProcess inside a temporary folder, using relative folder names,
 * and check the exit status, the exact messages and the files left in the target. A golden
 * three-subject run pins down the names, settings and voxel values that training writes.
 */
#include "app/PrepareTrainingData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "numerics/TextFunctions.h"
#include "volume/AnalyzeVolume.h"

namespace {

using Shorts = HeapMatrix3D<short>;

// A labels volume of d^3 voxels: value `v` in the cube [lo, hi)^3, 0 elsewhere.
Shorts Labels(int d, std::vector<std::pair<int, std::pair<int, int>>> cubes) {
  Shorts l;
  l.SetSize(d, d, d);
  // Cubes are filled in list order, so where two overlap the later value wins; each cube spans the
  // same [lo, hi) range on z, y and x.
  for (const auto& c : cubes)
    for (int z = c.second.first; z < c.second.second; ++z)
      for (int y = c.second.first; y < c.second.second; ++y)
        for (int x = c.second.first; x < c.second.second; ++x) l[z][y][x] = static_cast<short>(c.first);
  return l;
}

// An intensity volume that follows the labels: 40 + 30 per distinct label step, plus
// a little texture so that histograms have spread.
Shorts Brain(const Shorts& labels, int offset) {
  Shorts b;
  b.SetSize(labels.dim0(), labels.dim1(), labels.dim2());
  // Each voxel is 40 + offset + 3 * label + (x + 2y + 3z) % 7, so label 2 at (z, y, x) = (1, 0, 0)
  // with offset 0 gives 40 + 6 + 3 = 49; the per-subject offsets give later subjects their own
  // intensity level.
  for (int z = 0; z < b.dim0(); ++z)
    for (int y = 0; y < b.dim1(); ++y)
      for (int x = 0; x < b.dim2(); ++x)
        b[z][y][x] = static_cast<short>(40 + offset + 3 * labels[z][y][x] + (x + 2 * y + 3 * z) % 7);
  return b;
}

// Writes "<name>.brain.img" and, unless withLabels is false, "<name>.label.img"; the listing later
// finds each subject under its ".brain.hdr" name. A failing ASSERT returns only from this helper,
// so the calling test goes on and fails at a later check.
void WriteSubject(const std::string& folder, const std::string& name, const Shorts& brain, const Shorts& labels,
                  bool withLabels = true) {
  ASSERT_EQ(WriteAnalyze16(folder + "/" + name + ".brain.img", brain), 1);
  if (withLabels) {
    ASSERT_EQ(WriteAnalyze16(folder + "/" + name + ".label.img", labels), 1);
  }
}

ProcessResult Train(const TempFolder& tmp, const std::vector<std::string>& extra) {
  // Every run trains a single iteration ("-r 1"); the extra options come before the two positional
  // folders.
  std::vector<std::string> argv = {SEGMENTER_EXE, "-r", "1"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("src");
  argv.push_back("out");
  // The process runs in the temporary folder, so "src" and "out" stay relative, and the expected
  // messages name them as "src/..." and "out".
  return RunProcess(argv, tmp.path());
}

}  // namespace

// The table has one entry for each value from 0 to the largest present value: a numbered value
// gets its class, a value that occurs beyond the structure count gets -1, and an absent value gets
// -2. K receives the class count, which is structures + 1 in every case here.
TEST(PrepareTrainingDataTest, LabelValuesAreNumberedFromZeroUpToTheStructureCount) {
  struct Case {
    const char* name;
    std::vector<int> values;
    int structures;
    std::vector<int> table;
    int classes;
  };
  // In the first case, 0 becomes class 0 and 4 and 9 take classes 1 and 2 in ascending order. 17
  // occurs but would need a third structure, so it gets -1, and every absent index up to 17 holds
  // -2. Without a 0, the smallest present value takes class 0, as 3 does in the second case.
  const std::vector<Case> cases = {
      {"values 0 4 9 17, two structures", {0, 4, 9, 17}, 2, {0, -2, -2, -2, 1, -2, -2, -2, -2, 2, -2, -2, -2, -2, -2, -2, -2, -1}, 3},
      {"no 0: the smallest value is class 0", {3, 5}, 1, {-2, -2, -2, 0, -2, 1}, 2},
      {"no structures: only 0", {0, 2}, 0, {0, -2, -1}, 1},
      {"no structures, no 0: the smallest", {2, 3}, 0, {-2, -2, 0, -1}, 1},
  };
  for (const Case& c : cases) {
    Shorts l;
    // There is one slot more than the values, so the negative voxel at index 0 displaces none of
    // them.
    l.SetSize(1, 1, static_cast<int>(c.values.size()) + 1);
    l[0][0][0] = -3;  // negative values stay out of the table
    for (size_t i = 0; i < c.values.size(); ++i) l[0][0][i + 1] = static_cast<short>(c.values[i]);
    // K starts at -1 so that a call that never sets it fails the comparison.
    int K = -1;
    EXPECT_EQ(NumberLabelValues(l, c.structures, {}, &K), c.table) << c.name;
    EXPECT_EQ(K, c.classes) << c.name;
  }
  // Preferred values come right after 0.
  Shorts l = Labels(3, {{4, {0, 1}}, {9, {1, 2}}, {0, {2, 3}}});
  int K = 0;
  const std::vector<int> table = NumberLabelValues(l, 2, {9}, &K);
  EXPECT_EQ(table[9], 1);
  EXPECT_EQ(table[4], 2);
}

TEST(PrepareTrainingDataTest, SubjectZeroComesFirstThenTheSortedListing) {
  TempFolder tmp;
  const Shorts labels = Labels(4, {{1, {1, 3}}});
  // Names are written out of order, so the listing's order cannot come from the order of creation.
  for (const char* name : {"5", "0", "3", "10"}) WriteSubject(tmp.path(), name, Brain(labels, 0), labels);
  std::vector<McString> subjects, labelFiles;
  ASSERT_TRUE(LoadSubjectLabels(tmp.path(), subjects, labelFiles));
  ASSERT_EQ(subjects.size(), 4u);
  // Subject 0 leads, and the rest follow text order rather than numeric order, so "10" sorts
  // before "3" and "5".
  EXPECT_NE(subjects[0].str().find("0.brain.hdr"), std::string::npos);
  EXPECT_NE(subjects[1].str().find("10.brain.hdr"), std::string::npos);
  EXPECT_NE(subjects[2].str().find("3.brain.hdr"), std::string::npos);
  EXPECT_NE(subjects[3].str().find("5.brain.hdr"), std::string::npos);
  // The label file is the folder joined with "<name>.label.img", the name the helper wrote.
  EXPECT_EQ(labelFiles[2].str(), tmp.path() + "/3.label.img");
}

TEST(PrepareTrainingDataTest, BadSubjectsStopTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<void(const std::string&)> make;
    std::string message;
  };
  const Shorts good = Labels(6, {{1, {1, 3}}, {2, {3, 5}}});
  // Each case prepares src in a fresh folder and runs the program. It expects exit status 1,
  // nothing on standard output, exactly the given line on standard error, and no "out" folder left
  // behind.
  const std::vector<Case> cases = {
      {"missing label file", {"-n", "2"},
       [&](const std::string& src) {
         WriteSubject(src, "0", Brain(good, 0), good);
         // Subject 1 gets no label file, so the run stops when it looks for the matching label
         // file.
         WriteSubject(src, "1", Brain(good, 5), good, false);
       },
       "corresponding label file src/1.label.img doesn't exist\n"},
      {"no subjects", {"-n", "2"}, [&](const std::string&) {}, "No training subjects (names ending .brain.hdr) in src\n"},
      {"volume extents", {"-n", "2"},
       [&](const std::string& src) {
         WriteSubject(src, "0", Brain(good, 0), good);
         // Labels(5, {}) only sets the size of the brain: subject 1's brain is 5^3 while its
         // labels are 6^3, and the message compares the brain with the first subject's labels.
         WriteSubject(src, "1", Brain(Labels(5, {}), 5), good);
       },
       "Subject volume src/1.brain.hdr has extents 5 x 5 x 5, the first subject's labels 6 x 6 x 6\n"},
      {"label extents", {"-n", "2"},
       [&](const std::string& src) {
         WriteSubject(src, "0", Brain(good, 0), good);
         WriteSubject(src, "1", Brain(good, 5), Labels(7, {{1, {1, 3}}, {2, {3, 5}}}));
       },
       "Label volume src/1.label.img has extents 7 x 7 x 7, the first subject's labels 6 x 6 x 6\n"},
      {"empty box", {"-n", "1"},
       [&](const std::string& src) {
         // An all-0 label volume has no voxel above 0, so no box around labelled voxels can be
         // formed.
         const Shorts none = Labels(6, {});
         WriteSubject(src, "0", Brain(none, 0), none);
       },
       "No labelled voxel (label above 0) in any subject; no training box\n"},
      {"too few label values", {"-n", "3"},
       [&](const std::string& src) { WriteSubject(src, "0", Brain(good, 0), good); },
       "The first subject's labels src/0.label.img hold 3 label values; 3 structures need 4\n"},
      {"label above 255", {"-n", "2"},
       [&](const std::string& src) {
         // good holds the three values 0, 1 and 2, which is why -n 3 fails in the case above (3
         // structures need 4 values). Here 300 takes the place of 2 in the labels, while the brain
         // still follows good.
         const Shorts wide = Labels(6, {{1, {1, 3}}, {300, {3, 5}}});
         WriteSubject(src, "0", Brain(good, 0), wide);
       },
       "Label volume src/0.label.img holds the label value 300, above 255\n"},
      {"label above the first subject's", {"-n", "2"},
       [&](const std::string& src) {
         WriteSubject(src, "0", Brain(good, 0), good);
         // Subject 1 adds the value 3, above the first subject's largest value 2.
         const Shorts more = Labels(6, {{1, {1, 3}}, {2, {3, 4}}, {3, {4, 5}}});
         WriteSubject(src, "1", Brain(more, 5), more);
       },
       "Subject src/1.brain.hdr cannot be normalised: label 3 is above the first subject's largest label 2\n"},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    std::filesystem::create_directories(tmp.path() + "/src");
    c.make(tmp.path() + "/src");
    const ProcessResult r = Train(tmp, c.options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
    // The target folder that the run made for nothing is gone again.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/out")) << c.name;
  }
}


TEST(PrepareTrainingDataTest, AStructureCountBeyondTheLabelRangeIsRefusedWithoutWrapping) {
  // The program checks -n first; called directly, the preparation keeps its own check,
  // which must not overflow for the largest counts.
  const Shorts good = Labels(6, {{1, {1, 3}}, {2, {3, 5}}});
  // 254 is one above the top of 0 .. 253, and -1 is one below its bottom; INT_MAX and INT_MIN are
  // the extremes where arithmetic on the count could wrap. All four must get the same refusal
  // line.
  for (const int structures : {254, INT_MAX, -1, INT_MIN}) {
    TempFolder tmp;
    std::filesystem::create_directories(tmp.path() + "/src");
    std::filesystem::create_directories(tmp.path() + "/out");
    WriteSubject(tmp.path() + "/src", "0", Brain(good, 0), good);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PrepareTrainingData(tmp.path() + "/src", tmp.path() + "/out", structures)) << structures;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "The number of structures " + std::to_string(structures) + " is outside 0 .. 253\n");
    // The out folder was made empty beforehand, so finding it still empty shows the refusal came
    // before any write.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() + "/out")) << structures;
  }
}
TEST(PrepareTrainingDataTest, ASubjectLackingLabelValuesOfTheFirstIsTrainedWithANote) {
  // The normalisation leaves such values out of its fit, so the subject can be used.
  struct Case {
    const char* name;
    Shorts first, later;
    std::string line;
  };
  // Label 17 (unnumbered with two structures) widens the template's intensity range.
  const Shorts first = Labels(6, {{1, {1, 3}}, {2, {3, 4}}, {17, {4, 5}}});
  // The later subject drops either value 2 (its cube becomes 1) or value 17 (its cube becomes 2);
  // the expected note names the dropped value between blanks.
  const Case cases[] = {
      {"a structure missing", first, Labels(6, {{1, {1, 4}}, {17, {4, 5}}}), " 2 "},
      {"an unnumbered value missing", first, Labels(6, {{1, {1, 3}}, {2, {3, 5}}}), " 17 "},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const std::string src = tmp.path() + "/src", out = tmp.path() + "/out";
    std::filesystem::create_directories(src);
    std::filesystem::create_directories(out);
    WriteSubject(src, "0", Brain(c.first, 0), c.first);
    WriteSubject(src, "1", Brain(c.later, 5), c.later);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = PrepareTrainingData(src, out, 2);
    // Standard output is captured only to keep it out of the test log; its text is discarded.
    testing::internal::GetCapturedStdout();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << c.name << "\n" << printed;
    const std::string listed = src + "/1.brain.hdr";
    const std::string note = "Subject " + listed + " lacks label values" + c.line +
                             "of the first subject; they are left out of its normalisation\n";
    EXPECT_NE(printed.find(note), std::string::npos) << c.name << "\n" << printed;
    // I00001.3dm belongs to the second listed subject, so its presence shows that the subject
    // named in the note was still written out.
    EXPECT_TRUE(std::filesystem::exists(out + "/I00001.3dm")) << c.name;
  }
}

namespace {

// Subject s of the golden set: 24 slices x 24 rows x 50 columns; label 4 in a cube
// around (9, 9, 9), label 9 next to it, label 17 a small cube; the subjects differ
// by one voxel layer so that they agree only inside.
Shorts GoldenLabels(int s) {
  Shorts l;
  // With 50 columns, the volume is wider than the 40-column training box, while the other two axes
  // fill the box.
  l.SetSize(24, 24, 50);
  for (int z = 0; z < 24; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 50; ++x) {
        short v = 0;
        // Subject 2's label-4 cube starts one slice later (z = 7), and subject 1's label-9 cube
        // starts at z = 13. So only slices 6 and 12 disagree, with 6 x 6 = 36 voxels each.
        if (z >= 6 + (s == 2) && z < 12 && y >= 6 && y < 12 && x >= 6 && x < 12) v = 4;
        if (z >= 12 + (s == 1) && z < 18 && y >= 6 && y < 12 && x >= 6 && x < 12) v = 9;
        // Label 17's 2 x 2 x 2 cube at 18 .. 19 is the same in every subject.
        if (z >= 18 && z < 20 && y >= 18 && y < 20 && x >= 18 && x < 20) v = 17;
        l[z][y][x] = v;
      }
  return l;
}

// These are the classes the preparation assigns with -n 2: 4 and 9 are the two structures, while 0
// and the unnumbered 17 both fall to class 0.
int ClassOfValue(int v) { return v == 4 ? 1 : v == 9 ? 2 : 0; }

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  // directory_iterator yields entries in no set order, so the names are sorted before comparing.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(PrepareTrainingDataTest, GoldenTargetFromThreeSubjects) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp.path() + "/src");
  for (int s = 0; s < 3; ++s) {
    const Shorts labels = GoldenLabels(s);
    // Offsets 0, 10 and 20 give each subject its own intensity level, so the later subjects differ
    // from the template subject 0.
    WriteSubject(tmp.path() + "/src", std::to_string(s), Brain(labels, 10 * s), labels);
  }
  // A target name with a blank and shell characters is just a name.
  const std::string target = "out dir;$x";
  // The target is passed as a single argv element; finding the files under exactly that name shows
  // no shell split or expanded it.
  const ProcessResult r =
      RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", target}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = tmp.path() + "/" + target;

  // Three subjects give I00000 .. I00002, each with one "_prob" file per class 0 .. 2, matching
  // "NumberofClasses: 3".
  EXPECT_EQ(FileNames(out),
            (std::vector<std::string>{"0.hdr", "0.img", "1", "1.hdr", "1.img", "2.hdr", "2.img", "I00000.3dm",
                                      "I00000_0_prob.3dm", "I00000_1_prob.3dm", "I00000_2_prob.3dm",
                                      "I00000_atlas.hdr", "I00000_atlas.img", "I00000_label.3dm", "I00001.3dm",
                                      "I00001_0_prob.3dm", "I00001_1_prob.3dm", "I00001_2_prob.3dm",
                                      "I00001_atlas.hdr", "I00001_atlas.img", "I00001_label.3dm", "I00002.3dm",
                                      "I00002_0_prob.3dm", "I00002_1_prob.3dm", "I00002_2_prob.3dm",
                                      "I00002_atlas.hdr", "I00002_atlas.img", "I00002_label.3dm", "atlas.3dm",
                                      "known.3dm", "label_mapping.txt", "mri_intensity_common.3dm",
                                      "mri_intensity_template.3dm", "setting.txt", "training_done.txt"}));
  EXPECT_EQ(ReadFileText(out + "/training_done.txt"), "Iterations: 1\n");
  // Each line pairs a label value with its class, for numbered values only, so 17 does not appear.
  EXPECT_EQ(ReadFileText(out + "/label_mapping.txt"), "0  0\n4  1\n9  2\n");
  // The intensity range is the template's lowest positive voxel and its trimmed top.
  EXPECT_EQ(ReadFileText(out + "/setting.txt"),
            "ModelType: 3\nNumberofClasses: 3\nRadius: 5\nSub-volume: 0 0 0 39 23 23\nIntensityRange:40 74\n"
            "IntensityType: 4\nClassifierVersion: 0\n");

  // Box (0, 0, 0)-(39, 23, 23): 24 x 24 x 40 volumes. Atlas: majority class; known:
  // the class where all three agree, else K + 1 = 4; case labels 0/1/2, 4 where agreed.
  HeapMatrix3D<unsigned char> atlas, known, label1;
  ASSERT_TRUE(atlas.Load(out + "/atlas.3dm"));
  ASSERT_TRUE(known.Load(out + "/known.3dm"));
  ASSERT_TRUE(label1.Load(out + "/I00001_label.3dm"));
  ASSERT_EQ(atlas.dim0(), 24);
  ASSERT_EQ(atlas.dim1(), 24);
  ASSERT_EQ(atlas.dim2(), 40);
  // The expected values are recomputed from the same label volumes; the box starts at 0 on every
  // axis, so box and volume coordinates coincide.
  const Shorts l0 = GoldenLabels(0), l1 = GoldenLabels(1), l2 = GoldenLabels(2);
  int agreedVoxels = 0;
  for (int z = 0; z < 24; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) {
        const int c[3] = {ClassOfValue(l0[z][y][x]), ClassOfValue(l1[z][y][x]), ClassOfValue(l2[z][y][x])};
        // The strict ">" keeps the lowest class on a tie. With three subjects and at most two
        // distinct classes at any voxel here, no tie occurs.
        int best = 0, bestCount = 0;
        for (int k = 0; k < 3; ++k) {
          const int n = (c[0] == k) + (c[1] == k) + (c[2] == k);
          if (n > bestCount) best = k, bestCount = n;
        }
        const bool agreed = c[0] == c[1] && c[1] == c[2];
        agreedVoxels += agreed;
        ASSERT_EQ(atlas[z][y][x], best) << z << " " << y << " " << x;
        // With K = 3 classes, 4 is K + 1 and marks the voxels where the subjects disagree.
        ASSERT_EQ(known[z][y][x], agreed ? c[0] : 4) << z << " " << y << " " << x;
        // The case label is the reverse: subject 1's own class where the subjects disagree, and 4
        // where all three agree.
        ASSERT_EQ(label1[z][y][x], agreed ? 4 : c[1]) << z << " " << y << " " << x;
      }
  // Disagreement: slice 6 (4 in two subjects, 0 in one) and slice 12 (9 / 0 / 9).
  EXPECT_EQ(agreedVoxels, 24 * 24 * 40 - 2 * 36);
  // At (6, 8, 8), subjects 0 and 1 hold 4 and subject 2 holds 0, so the majority is class 1. At
  // (12, 8, 8), the values are 9 / 0 / 9, giving class 2.
  EXPECT_EQ(atlas[6][8][8], 1);
  EXPECT_EQ(atlas[12][8][8], 2);
  EXPECT_EQ(known[19][19][19], 0);  // label 17 is unnumbered: class 0 everywhere

  // The template is subject 0 as read; the common labels its full-size labels.
  Shorts templ, common;
  ASSERT_TRUE(templ.Load(out + "/mri_intensity_template.3dm"));
  ASSERT_TRUE(common.Load(out + "/mri_intensity_common.3dm"));
  // The common volume keeps all 50 columns and the raw label value 17, not the 40-column box or
  // the classes.
  EXPECT_EQ(common.dim2(), 50);
  EXPECT_EQ(common[19][19][19], 17);
  // The template voxel equals the first subject's intensity, unchanged.
  EXPECT_EQ(templ[19][19][19], Brain(l0, 0)[19][19][19]);
}

TEST(PrepareTrainingDataTest, AFileThatCannotBeWrittenStopsTheRun) {
  // A folder in the place of a file makes its writing fail ("Is a directory"); a link to
  // /dev/full makes it fail as on a full disk, at its write or its close. The run ends
  // with one line on standard error that names the file and the system's reason: for a
  // pair, its ".img" whichever of its two files failed.
  const std::string full = ": No space left on device";
  // Each case gets a fresh folder with two golden subjects. Its out folder holds either a folder
  // or a /dev/full link where the named file would go.
  const struct Case {
    const char* file;
    bool folder;  // a folder in its place, else a link to /dev/full
    std::string named;
    std::string reason;
  } cases[] = {
      {"label_mapping.txt", true, "label_mapping.txt", ": Is a directory"},
      {"I00001.3dm", true, "I00001.3dm", ": Is a directory"},
      {"atlas.3dm", true, "atlas.3dm", ": Is a directory"},
      {"label_mapping.txt", false, "label_mapping.txt", full},
      {"mri_intensity_common.3dm", false, "mri_intensity_common.3dm", full},
      {"mri_intensity_template.3dm", false, "mri_intensity_template.3dm", full},
      {"1.hdr", false, "1.img", full},
      {"1.img", false, "1.img", full},
      {"known.3dm", false, "known.3dm", full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.folder ? " as a folder" : " on a full device"));
    TempFolder tmp;
    const std::string src = tmp.path() + "/src", out = tmp.path() + "/out";
    std::filesystem::create_directories(src);
    for (int s = 0; s < 2; ++s) {
      const Shorts labels = GoldenLabels(s);
      WriteSubject(src, std::to_string(s), Brain(labels, 10 * s), labels);
    }
    // For a folder case, this call also creates "out" itself.
    std::filesystem::create_directories(c.folder ? out + "/" + c.file : out);
    if (!c.folder) std::filesystem::create_symlink("/dev/full", out + "/" + c.file);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PrepareTrainingData(src, out, 2));
    testing::internal::GetCapturedStdout();
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = "Unable to write " + out + "/" + c.named + c.reason + "\n";
    // The failure line must be the last thing printed. find() returning that line's own position
    // shows no earlier "Unable to write" line.
    ASSERT_GE(printed.size(), line.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - line.size()), line) << printed;
    EXPECT_EQ(printed.find("Unable to write"), printed.size() - line.size()) << "one line for the failure";
  }
  // A settings file that cannot be written says so itself, once.
  TempFolder tmp;
  const std::string src = tmp.path() + "/src", out = tmp.path() + "/out";
  std::filesystem::create_directories(src);
  const Shorts labels = GoldenLabels(0);
  WriteSubject(src, "0", Brain(labels, 0), labels);
  std::filesystem::create_directories(out + "/setting.txt");
  testing::internal::CaptureStderr();
  // The golden labels hold 0, 4, 9 and 17, and -n 3 numbers all four. So no note on unnumbered
  // values is printed, and standard error holds only the settings message.
  EXPECT_FALSE(PrepareTrainingData(src, out, 3));  // every label value numbered: no note
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot write the settings file " + out + "/setting.txt: Is a directory\n");
}

TEST(PrepareTrainingDataTest, TrainingRefusesATargetThatHoldsFiles) {
  // Training removes and rewrites folders under its target: an earlier run's or the
  // user's files there are never touched.
  TempFolder tmp;
  std::filesystem::create_directories(tmp.path() + "/src");
  std::filesystem::create_directories(tmp.path() + "/out/1/labels");
  WriteFileText(tmp.path() + "/out/1/labels/keep.txt", "mine");
  // src is empty, yet the message concerns the target, so the target is checked before any subject
  // is looked at.
  const ProcessResult r = Train(tmp, {"-n", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "The target folder out exists and is not empty; train into a new folder\n");
  EXPECT_EQ(ReadFileText(tmp.path() + "/out/1/labels/keep.txt"), "mine");
}

TEST(PrepareTrainingDataTest, PathsWithBlanksAreTakenAsTheyAre) {
  // Training into " lead" beside an existing "lead": every file and folder operation
  // acts on " lead", none on "lead".
  TempFolder tmp;
  std::filesystem::create_directories(tmp.path() + "/src");
  for (int s = 0; s < 2; ++s) {
    const Shorts labels = GoldenLabels(s);
    WriteSubject(tmp.path() + "/src", std::to_string(s), Brain(labels, 10 * s), labels);
  }
  std::filesystem::create_directories(tmp.path() + "/lead/1/labels");
  WriteFileText(tmp.path() + "/lead/1/labels/keep.txt", "mine");
  const ProcessResult r = RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", " lead"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // "lead" still holds only its "1" folder and the user's file, so nothing there was removed or
  // written.
  EXPECT_EQ(FileNames(tmp.path() + "/lead"), std::vector<std::string>{"1"});
  EXPECT_EQ(FileNames(tmp.path() + "/lead/1/labels"), std::vector<std::string>{"keep.txt"});
  // " lead", with its leading blank, received the trained files: 1/clf, a case label and an image
  // pair.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/ lead/1/clf"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/ lead/I00001_label.3dm"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/ lead/1.img"));
}

TEST(PrepareTrainingDataTest, ASubjectThatCannotBeNormalisedStopsTheTraining) {
  // A template whose intensities span fewer than 20 values cannot be mapped; the run
  // says so and the target is not marked as trained.
  TempFolder tmp;
  std::filesystem::create_directories(tmp.path() + "/src");
  // Intensities here run from 40 (label 0, texture 0) to at most 40 + 3 * 2 + 6 = 52. That is 13
  // values, under the 20 the normalisation needs.
  const Shorts labels = Labels(6, {{1, {1, 3}}, {2, {3, 5}}});
  WriteSubject(tmp.path() + "/src", "0", Brain(labels, 0), labels);
  const ProcessResult r = Train(tmp, {"-n", "2"});
  EXPECT_EQ(r.status, 1);
  const std::string line = "The template subject src/0.brain.hdr cannot be normalised\n";
  ASSERT_GE(r.err.size(), line.size()) << r.err;
  // Only the last line is compared; earlier output may come before it.
  EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
  // Without training_done.txt, the target does not count as trained.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/out/training_done.txt"));
}

TEST(PrepareTrainingDataTest, TheNoteOnUnnumberedValuesSaysWhichStructureCountTrainsThem) {
  // The first subject holds `values` (and 0 wherever no value is named when `zero`), one
  // voxel each in an 8^3 volume; -n 1 leaves all but the smallest two unnumbered.
  struct Case {
    const char* name;
    std::vector<int> values;
    bool zero;
    std::string advice;
  };
  // The values 1 .. 253, 1 .. 254 and 1 .. 255 test the largest -n of 253 and the two counts past
  // it.
  std::vector<int> upTo253, upTo254, upTo255;
  for (int v = 1; v <= 255; ++v) {
    if (v <= 253) upTo253.push_back(v);
    if (v <= 254) upTo254.push_back(v);
    upTo255.push_back(v);
  }
  const Case cases[] = {
      {"three values above 0", {4, 9, 17}, true, "give -n 3 to train them"},
      {"no 0: the smallest value is the background", {3, 5, 8}, false, "give -n 2 to train them"},
      {"253 values above 0, the largest -n", upTo253, true, "give -n 253 to train them"},
      {"254 values above 0", upTo254, true, "training them all would take -n 254, beyond the largest -n of 253"},
      {"255 values above 0", upTo255, true, "training them all would take -n 255, beyond the largest -n of 253"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shorts labels;
    labels.SetSize(8, 8, 8);
    // Without a 0, the volume is filled with the smallest listed value, which then acts as the
    // background, as 3 does in the second case.
    const int fill = c.zero ? 0 : c.values.front();
    // Voxel i lies at z = i / 64, y = (i / 8) % 8, x = i % 8, so the 512 voxels cover the cube and
    // up to 255 values fit one per voxel.
    for (int i = 0; i < 512; ++i) labels[i / 64][(i / 8) % 8][i % 8] = static_cast<short>(fill);
    for (size_t i = 0; i < c.values.size(); ++i)
      labels[static_cast<int>(i) / 64][(static_cast<int>(i) / 8) % 8][static_cast<int>(i) % 8] =
          static_cast<short>(c.values[i]);
    TempFolder tmp;
    std::filesystem::create_directories(tmp.path() + "/src");
    std::filesystem::create_directories(tmp.path() + "/out");
    WriteSubject(tmp.path() + "/src", "0", Brain(labels, 0), labels);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is ignored; only the note is checked, whatever the run does afterwards.
    PrepareTrainingData(tmp.path() + "/src", tmp.path() + "/out", 1);
    testing::internal::GetCapturedStdout();
    const std::string printed = testing::internal::GetCapturedStderr();
    const size_t note = printed.find("note: ");
    ASSERT_NE(note, std::string::npos) << printed;
    // The line runs from "note: " up to the next newline.
    const std::string line = printed.substr(note, printed.find('\n', note) - note);
    // The advised count is the number of values above the background: 4, 9 and 17 give -n 3; with
    // 3 as background, 5 and 8 give -n 2; and 254 or 255 go beyond 253.
    EXPECT_EQ(line.substr(line.find("; they are")), "; they are trained as background (" + c.advice + ")");
  }
}
