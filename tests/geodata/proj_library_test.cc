// test-label: geodata threads
// PROJ opened at run time: the preload thread and the first spatial references, made at
// the same moment on other threads, all wait for one opening and then reproject alike. A
// program of its own, so that nothing has opened PROJ before.
#include "geodata/proj_library.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "geodata/spatial_reference.h"

namespace {

using Pexlor::GeoDatabase::proj_library;
using Pexlor::GeoDatabase::ProjPreload;
using Pexlor::GeoDatabase::SpatialReference;

TEST(ProjLibrary, APreloadAndTheFirstReferencesOnOtherThreadsShareOneOpening) {
  constexpr int kThreads = 4;
  std::latch start(kThreads + 1);
  std::vector<std::vector<double>> moved(kThreads);
  std::vector<int> valid(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const SpatialReference nad27(sunvex::str_t(u"+proj=longlat +datum=NAD27 +no_defs"));
      const SpatialReference wgs84(sunvex::str_t(u"+proj=longlat +datum=WGS84 +no_defs"));
      valid[t] = nad27.IsValid() && wgs84.IsValid();
      std::vector<double> xy = {-78.64, 35.79, -122.4, 37.8};
      if (SpatialReference::TransformPoints(&wgs84, &nad27, xy.data(), 2)) moved[t] = xy;
    });
  }
  {
    std::optional<ProjPreload> preload;
    start.arrive_and_wait();
    preload.emplace();
  }  // joined here
  for (std::thread& t : threads) t.join();
  const auto* library = proj_library();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(proj_library(), library);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(valid[t]) << t;
    ASSERT_EQ(moved[t].size(), 4u) << t;
    EXPECT_EQ(moved[t], moved[0]) << t;
    // A datum shift of a few tens of metres, not nothing.
    EXPECT_NE(moved[t][0], -78.64) << t;
    EXPECT_NEAR(moved[t][0], -78.64, 1e-3) << t;
  }
}

}  // namespace
