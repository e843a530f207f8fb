#pragma once
// The checks of the training sample sets on the volumes of a training case: a volume
// must have the extents of its case (else the case is reported in one line and
// skipped), and a volume the set writes must be written (else the run ends).
#include <cerrno>
#include <string>

#include "numerics/TextFunctions.h"
#include "platform/ConsoleStreams.h"
#include "platform/Fatal.h"
#include "platform/SystemReason.h"
#include "volume/HeapMatrix3D.h"

namespace case_volume_checks {

// True when `a` holds voxels and has the extents of `b`.
template <class A, class B>
bool SameExtents(const HeapMatrix3D<A>& a, const HeapMatrix3D<B>& b) {
  return a.NumElements() > 0 && a.dim0() == b.dim0() && a.dim1() == b.dim1() && a.dim2() == b.dim2();
}

// Writes the volume or ends the run with "Unable to write <name>: <the system's reason>"
// (status 1): a training data set with a missing volume would be read as a different one.
template <class T>
void SaveOrDie(const HeapMatrix3D<T>& volume, const std::string& name) {
  errno = 0;
  if (volume.Save(name)) return;
  const int reason = errno;
  FatalExit(1, WithReason("Unable to write " + ShownPath(name), reason) + "\n");
}

// The one line (on standard error) for a volume that does not fit its case.
inline void ReportSkippedCase(const std::string& name, int i) {
  PrintProblemF("%s does not have the extents of case %d; case skipped", ShownPath(name).c_str(), i);
}

}  // namespace case_volume_checks
