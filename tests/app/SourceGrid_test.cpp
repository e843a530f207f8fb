// A source whose extents differ from the model's training subjects is named in one line
// before the work and still segmented (the example subjects in ExampleEndToEnd_test).
#include <gtest/gtest.h>

#include "SourceGridChecks.h"
#include "TrainedModelFixture.h"

namespace {

using SourceGrid = TrainedModelFixture;

TEST_F(SourceGrid, ASourceOffTheModelsGridIsNamedAndStillSegmented) {
  source_grid::ExpectGridLines(Root(), "model", "test/s2.brain.img");
}

}  // namespace
