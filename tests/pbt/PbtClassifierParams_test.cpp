/*
 * Checks the exact text each parameter record describes, the defaults and copying of a tree
 * record, and how WriteLog appends to a file, falls back to standard output and reports a failed
 * log. Expected texts are compared whole, so any change to a name, spacing or number format in a
 * describe() output fails here. The tree-text variants are built from kDefaultTree by editing only
 * its learner line.
 */
#include "pbt/PbtClassifierParams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "pbt/PbtLog.h"
#include "pbt/PbtSampleSetParams.h"

namespace {
// The whole text that a default-constructed PbtClassTreeParams describes, spelling included;
// floats print with six decimals.
const char kDefaultTree[] =
    "BoostedTreeParams:\n"
    " numToTrain=500\n"
    " deepestDepth=1\n"
    " cascaseLevels=0\n"
    " samplesToSave=0\n"
    " epsilon=0.100000\n"
    " relErrorToStop=0.010000\n"
    " fracToStop=0.005000\n"
    " TwoClassClassifier: AdaBoost\n";
const char kDefaultAdaBoost[] = "AdaBoostParams:\n numWeak=0\n coding mode=0\n";
}  // namespace

TEST(PbtClassifierParamsTest, DescribeTexts) {
  PbtClassifierParams base;
  PbtSampleSetParams sampleSet;
  PbtAdaWeakParams weak;
  PbtAdaBoostParams ada;
  PbtClassTreeParams tree;
  PbtClassTreeParams realBoost;
  realBoost.twoClassClassifier = 1;
  PbtClassTreeParams unknownLearner;
  unknownLearner.twoClassClassifier = 2;
  PbtAdaBoostParams training;
  training.numWeak = 60;
  training.codingMode = 1;
  PbtClassTreeParams linked;
  linked.numToTrain = 2000;
  linked.deepestDepth = 7;
  linked.fracToStop = 0.03f;
  linked.learnerParams = &training;
  // Called through the base type, the weak record still yields its own text, not the base's
  // "Parameters".
  PbtClassifierParams* weakAsBase = &weak;

  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"base record", base.getText(), "Parameters"},
      {"sample-set record", sampleSet.describe(), "SampleSet Parameters\n"},
      {"weak-learner record", weakAsBase->getText(), "PbtAdaWeakParams"},
      {"default booster", ada.describe(), kDefaultAdaBoost},
      {"default tree", tree.describe(), kDefaultTree},
      {"RealBoost learner",
       realBoost.describe(),
       std::string(kDefaultTree).replace(std::string(kDefaultTree).find("AdaBoost"), 8, "RealBoost")},
      {"no learner line for 2", unknownLearner.describe(),
       std::string(kDefaultTree).substr(0, std::string(kDefaultTree).find(" TwoClass"))},
      {"tree with the driver's booster",
       linked.describe(),
       "BoostedTreeParams:\n numToTrain=2000\n deepestDepth=7\n cascaseLevels=0\n samplesToSave=0\n"
       " epsilon=0.100000\n relErrorToStop=0.010000\n fracToStop=0.030000\n TwoClassClassifier: AdaBoost\n"
       "AdaBoostParams:\n numWeak=60\n coding mode=1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Describing again gives the same full text, not a longer one.
  EXPECT_EQ(std::string(linked.describe()), std::string(linked.getText()));
}

TEST(PbtClassifierParamsTest, DefaultsAndAssignment) {
  PbtClassTreeParams tree;
  EXPECT_EQ(tree.sampleThreshold(), 505);
  EXPECT_EQ(tree.verbose, 1);
  PbtAdaBoostParams ada;
  EXPECT_EQ(ada.codeBits, 8);
  EXPECT_EQ(ada.flag, 1);
  PbtAdaWeakParams weak;
  EXPECT_EQ(weak.numThresholds, -1);
  EXPECT_EQ(weak.featureIndex, -1);
  EXPECT_EQ(weak.fid.poolIndex, -1);

  PbtClassTreeParams source;
  source.logName = "log.txt";
  source.spare = 7;
  source.outputFolder = "out";
  source.learnerParams = &ada;
  source.path = {0, 2, 1};
  // Described before the copy, so the assignment meets a record whose text is already built; the
  // last check compares the base part's text of both afterwards.
  source.describe();
  tree = source;
  EXPECT_EQ(tree.logName, "log.txt");
  EXPECT_EQ(tree.spare, 7);
  // The copy shares the booster by pointer; it neither owns nor duplicates ada.
  EXPECT_EQ(tree.learnerParams, &ada);
  EXPECT_EQ(tree.path, source.path);
  EXPECT_EQ(std::string(tree.PbtClassifierParams::describe()), std::string(source.PbtClassifierParams::describe()));
}

TEST(WriteLogTest, AppendsToTheFileOrPrintsOnTheConsole) {
  TempFolder tmp;
  const std::string log = tmp.file("logfile.txt");
  // Two calls append two lines to one file; MaskTimes turns each time value into "#", so both
  // 12.500 and the second line's 0.004 read "#s".
  WriteLog(log, FormatText("  Training %s with count:  pos=%i  neg=%i  (prep time=%.3fs)\n", "AdaBoost", 3, 4, 12.5));
  WriteLog(log.c_str(), "  i= 0  best=    2 e=0.125 test feature 2 (time=0.004s)\n");
  EXPECT_EQ(MaskTimes(ReadFileText(log)),
            "  Training AdaBoost with count:  pos=3  neg=4  (prep time=#s)\n"
            "  i= 0  best=    2 e=0.125 test feature 2 (time=#s)\n");

  struct Case {
    const char* name;
    const char* file;
    std::string want;
  } cases[] = {
      {"null name", nullptr, "line one\n"},
      {"empty name", "", "line one\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    WriteLog(c.file, "line one\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.name;
  }
}

// A log that cannot be written costs its lines; the first failure of each log file is
// said on standard error with the system's reason, and training goes on.
TEST(WriteLogTest, AFailedLogIsNamedOnceWithTheSystemsReason) {
  TempFolder tmp;
  const std::string missing = tmp.file("no/such/folder/log.txt");
  const std::string full = tmp.file("full.txt");
  // A write to /dev/full opens but then fails with ENOSPC, which gives the write-failure message
  // rather than the open one.
  std::filesystem::create_symlink("/dev/full", full);
  struct Case {
    std::string file;
    std::string line;
  } cases[] = {
      {missing, "Unable to open logfile: " + missing + ": No such file or directory\n"},
      {full, "Unable to write logfile: " + full + ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Two writes produce only one expected stderr line: a log's failure is reported only the first
    // time, and the lost lines are not printed on standard output either.
    WriteLog(c.file, "line one\n");
    WriteLog(c.file, "line two\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}
