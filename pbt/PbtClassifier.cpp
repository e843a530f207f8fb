/*
 * Supplies the base classifier's default answers, plus file saving, loading and error measurement,
 * all built on the subclass's write, read and probability. save streams the record through write
 * into a BinaryWriter on the opened file. load and loadBytes both hand their stream to loadFrom,
 * which runs read and then requires every byte to have been used. evaluateError walks a two-class
 * set once from reset, calls a sample positive at probability 0.5 or above, and then scales the
 * sums by the class totals.
 */
#include "pbt/PbtClassifier.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "numerics/TextFunctions.h"
#include "platform/ByteStream.h"
#include "platform/Fatal.h"
#include "platform/NativePath.h"
#include "platform/SystemReason.h"

float PbtClassifier::train(PbtSampleSet*, PbtClassifierParams*) { return 0.0f; }

float PbtClassifier::probabilityInSet(PbtSampleSet*, int, int) { return 0.5f; }

void PbtClassifier::changeToHaveFalseNeg(PbtSampleSet*, float) {
  FatalExit(1, "changeToHaveFalseNeg: Not implemented!\n", stderr);
}

void PbtClassifier::changeToHaveFalsePos(PbtSampleSet*, float) {
  FatalExit(1, "changeToHaveFalseNeg: Not implemented!\n", stderr);
}

float PbtClassifier::classifyInSet(PbtSampleSet*, int, int) { return 1.0f; }

void PbtClassifier::posterior(PbtSample* sample, VectorQo<double>& out) {
  out.SetSize(2);
  const float p = probability(sample);
  out[0] = 1.0 - p;
  out[1] = p;
}

float PbtClassifier::score(PbtSample*) { return 0.0f; }

// Worked values: p = 0.75 gives 0.5, p = 0 gives -1, p = 1 gives 1.
float PbtClassifier::response(PbtSample* sample) {
  const double p = probability(sample);
  return static_cast<float>((p - 0.5) * 2);
}

bool PbtClassifier::save(const char* fileName, std::string* error) const {
  // Sets errno as well as the message, so a caller that passed no error string can still read the
  // reason.
  const auto fail = [&](int reason) {
    if (error != nullptr) *error = WithReason("Unable to write classifier file: " + ShownPath(fileName), reason);
    errno = reason;
    return false;
  };
  std::ofstream out;
  // Cleared so that a stale errno from an earlier call is not reported as the reason for a failed
  // open.
  errno = 0;
  if (!OpenOutputStream(out, fileName)) return fail(errno);
  BinaryWriter writer(out);
  write(writer);
  // Closing before the check flushes the buffered bytes, so a failed flush shows up in out.fail().
  out.close();
  if (!writer.ok() || out.fail()) {
    // Captured before std::remove, which may overwrite errno.
    const int reason = errno;
    std::remove(NativePath(fileName).c_str());
    return fail(reason);
  }
  return true;
}

bool PbtClassifier::load(const char* fileName, std::string* error) {
  std::ifstream in;
  if (!OpenInputStream(in, fileName)) {
    if (error != nullptr) *error = std::string("Unable to open classifier file: ") + ShownPath(fileName);
    return false;
  }
  return loadFrom(in, fileName, error);
}

bool PbtClassifier::loadBytes(const std::string& bytes, const std::string& fileName, std::string* error) {
  // The in-memory bytes go through the same read and trailing-byte checks as a file.
  ByteStream in(bytes);
  return loadFrom(in, fileName, error);
}

bool PbtClassifier::loadFrom(std::istream& in, const std::string& fileName, std::string* error) {
  BinaryReader reader(in);
  if (!read(reader)) {
    if (error != nullptr) *error = std::string("Truncated or corrupt classifier file: ") + ShownPath(fileName);
    return false;
  }
  // Nothing follows a record: trailing bytes mean the file holds something else.
  if (reader.remaining() > 0) {
    if (error != nullptr) *error = std::string("Unexpected bytes after the classifier record: ") + ShownPath(fileName);
    return false;
  }
  return true;
}

void PbtClassifier::evaluateError(PbtSampleSet* set, float* falsePos, float* falseNeg,
                                  float* total, bool weighted) {
  const int nPos = set->numSamples(true);
  const int nNeg = set->numSamples(false);
  *falsePos = 0.0f;
  *falseNeg = 0.0f;
  // The iteration must start from reset; next returns whether the current entry is positive.
  set->reset();
  while (set->hasNext()) {
    const bool positive = set->next();
    const float p = probability(set->current());
    const float w = weighted ? static_cast<float>(set->currentWeight()) : 1.0f;
    // For example, a negative sample with p = 0.5 is a false positive, and a positive one with p =
    // 0.49 is a false negative.
    if (!positive && p >= 0.5f) *falsePos += w;
    if (positive && p < 0.5f) *falseNeg += w;
  }
  if (weighted) {
    *total = *falsePos + *falseNeg;
    float posSum = 0.0f, negSum = 0.0f;
    const VectorQo<double>& pw = set->getWeights(true);
    const VectorQo<double>& nw = set->getWeights(false);
    double s = 0.0;
    // A weight vector with no data adds nothing, leaving that class sum at 0.
    for (int i = 0; pw.data != nullptr && i < pw.rows * pw.cols; ++i) s += pw[i];
    posSum = static_cast<float>(s);
    s = 0.0;
    for (int i = 0; nw.data != nullptr && i < nw.rows * nw.cols; ++i) s += nw[i];
    negSum = static_cast<float>(s);
    *falseNeg /= posSum;
    *falsePos /= negSum;
  } else {
    *total = (*falsePos + *falseNeg) / static_cast<float>(nPos + nNeg);
    *falseNeg /= static_cast<float>(nPos);
    *falsePos /= static_cast<float>(nNeg);
  }
}
