// `PolygonBandIndex`: answers, for many points in turn, whether a point lies inside one set
// of polygon rings (an odd number of ring crossings). The raster canvases build one from
// their clip polygons and ask it for every pixel they write.
//
// The rings' bounding box (of the edges' start points, grown by 0.2 on every side) is cut
// into `band_count` horizontal bands of height h = (ymax - ymin + 1) / band_count; band k
// covers ymin + k h .. ymin + (k + 1) h. Each band is a row of x-cells ordered by x:
//   gap [xmin, lo0], edge [lo0, hi0], gap [hi0, lo1], ..., edge [lo_n, hi_n], gap [hi_n, xmax]
// where [lo_i, hi_i] are the merged x-ranges of the edges that meet the band. A gap cell's
// inside state is fixed when the index is built; an edge cell decides a point by counting
// the crossings of its own edges left of the point, against the state of the gap before it.
// The band count follows the mean edge length (leaving out the first and the last tenth of
// the edges in build order), so a band holds about one edge length of height.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bbox.h"

struct BandEdge {
  double x0, y0, x1, y1;  // y0 <= y1
  double dxdy;  // (x1 - x0) / (y1 - y0); 0 for a horizontal edge
  double c;  // y0 * dxdy
  double XAt(double y) const { return x0 + y * dxdy - c; }
};

struct BandCell {
  double x_from;
  double x_to;
  uint8_t inside;  // for cells without edges
  std::vector<uint32_t> edges;
};

class PolygonBandIndex {
 public:
  PolygonBandIndex() = default;

  // Builds the index of `parts` rings; `points` holds (x, y) pairs of all rings one after
  // the other, `counts[i]` points in ring i. Each ring closes from its last point back to its
  // first. Replaces any earlier content.
  void Build(int32_t parts, const double* points, const int32_t* counts);
  // True inside the rings; true for every point of an index never built, false for every
  // point of a cleared one.
  bool Contains(double x, double y) const;
  // Frees edges and bands; the index stays built.
  void Clear();

  const sunvex::bbox_t& box() const { return box_; }
  int32_t band_count() const { return band_count_; }
  const std::vector<BandEdge>& edges() const { return edges_; }
  const std::vector<std::vector<BandCell>>& bands() const { return bands_; }
  bool built() const { return built_ != 0; }

 private:
  void ComputeBandCount();
  void BuildBands();
  void SetGapStates();

  sunvex::bbox_t box_;
  std::vector<BandEdge> edges_;
  std::vector<std::vector<BandCell>> bands_;
  int32_t band_count_ = 0;
  double band_height_ = 1;
  uint8_t built_ = 0;
};
