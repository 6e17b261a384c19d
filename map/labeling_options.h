// `LabelingOptions`: how a label renderer's labels are placed. The label engine receives
// the record by address with every label and reads it there, so the field order is fixed.
#pragma once

#include <cstdint>

struct LabelingOptions {
  // 0 every feature is labelled; 1 a text is placed once per drawing; 2 a text is not
  // placed again close to an earlier placement of the same text.
  int32_t DuplicateStrategy = 0;
  // Line labels: 0 and 3 horizontal text centred on the line; 1 and 2 text following the
  // line; any other value one label at the line's first point.
  int32_t LineLabelOrientation = 0;
  // Priority of each of the nine positions around a point: 0 not used, smaller tried
  // earlier.
  int32_t PointLabelLocation[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
  // A polygon label may overhang its polygon when no inside position fits.
  uint8_t PolygonAllowLabelOutside = 1;
  // 0: polygon labels run horizontally; not 0: along the polygon's main axis (a byte flag
  // kept in 32 bits).
  uint32_t PolygonAlongAxis = 0;
  // Labels with a smaller value are placed first.
  int32_t LabelPriority = 0;
};
