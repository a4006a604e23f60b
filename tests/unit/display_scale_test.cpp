// Design pixels to device pixels and back, at the scales displays use.
#include "seam/display_scale.h"

#include <gtest/gtest.h>

namespace {

using seam::Rect;

// The cases expect the smallest art set not below the scale, clamped to the sizes listed. For
// example, 1.1 gives 125, 1.4 gives 150, 3.0 stays at 200 and 0.5 stays at 100.
TEST(DisplayScale, ArtSetIsTheNearestAtLeastAsLarge) {
  struct Case {
    double scale;
    int art;
  };
  for (Case c : {Case{1.0, 100}, {1.1, 125}, {1.25, 125}, {1.4, 150}, {1.5, 150}, {1.75, 200},
                 {2.0, 200}, {3.0, 200}, {0.5, 100}}) {
    EXPECT_EQ(seam::ArtScaleFor(c.scale), c.art) << c.scale;
  }
}

// Each edge is rounded on its own, and a size is the far edge minus the near one. At 1.5, {-7, 10,
// 5, 5} has left -10.5, which gives -11, and right -3, so width 8; top 15 and bottom 22.5, which
// gives 23, so height 8.
TEST(DisplayScale, SizesAreDifferencesOfRoundedEdges) {
  // The launcher's pair: the skin at the origin and the main window inside.
  struct Case {
    double scale;
    Rect design, device;
  };
  for (Case c : {Case{1.0, {0, 0, 1191, 549}, {0, 0, 1191, 549}},
                 {2.0, {0, 0, 1191, 549}, {0, 0, 2382, 1098}},
                 {1.25, {0, 0, 1191, 549}, {0, 0, 1489, 686}},
                 {1.25, {1, 1, 1, 1}, {1, 1, 2, 2}},  // edges 1.25 and 2.5 round to 1 and 3
                 {1.5, {3, 3, 27, 27}, {5, 5, 40, 40}},
                 {1.5, {-7, 10, 5, 5}, {-11, 15, 8, 8}}}) {
    EXPECT_EQ(seam::ToDevice(c.design, c.scale), c.device) << c.scale;
    // The reverse mapping must give back exactly the design rect for every case, so both
    // directions are checked on the same pair.
    EXPECT_EQ(seam::ToDesign(c.device, c.scale), c.design) << c.scale;
  }
}

// A's right edge and b's left edge come from the same design coordinate, so they round alike and
// leave no gap or overlap. Negative x gives a negative width to a and is covered too.
TEST(DisplayScale, NeighboursShareTheirEdgeAtEveryScale) {
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    for (int x = -50; x < 200; ++x) {
      Rect a = seam::ToDevice(Rect{0, 0, x, 10}, scale);
      Rect b = seam::ToDevice(Rect{x, 0, 7, 10}, scale);
      ASSERT_EQ(a.left + a.width, b.left) << scale << " at " << x;
    }
  }
}

TEST(DisplayScale, EveryDevicePixelLiesInTheDesignPixelThatCoversIt) {
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (int x = -40; x < 400; ++x) {
      int device = seam::ToDevice(x, scale);
      ASSERT_EQ(seam::ToDesign(device, scale), x) << scale;
      int next = seam::ToDevice(x + 1, scale);
      // At 1.5, design 1 starts at device 2 and design 2 at device 3, so device pixel 2 must map
      // back to 1. The loop checks every device pixel in such a span.
      for (int d = device; d < next; ++d) ASSERT_EQ(seam::ToDesign(d, scale), x) << scale << " " << d;
    }
  }
}

}  // namespace
