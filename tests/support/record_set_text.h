// The rows of a client record set as text, for tests that run statements end to end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/shape.h"
#include "core/str.h"
#include "db/catalog/engine_interfaces.h"

namespace testsupport {

inline std::string shape_text(sunvex::shp_t shape) {
  if (shape.type() == 0) return "null";
  const sunvex::bbox_t box = shape.extent();
  char text[160];
  std::snprintf(text, sizeof text, "shape:%d@%g,%g,%g,%g", shape.num_points(), box.xmin, box.ymin, box.xmax,
                box.ymax);
  return text;
}

// Every row of the record set (run from the start, at most `limit` rows), its values as text
// between `separator`s: integers and doubles as std::to_string gives them, strings as UTF-8,
// shapes as "shape:POINTS@XMIN,YMIN,XMAX,YMAX" (numbers "%g"), anything else "null".
inline std::vector<std::string> record_set_rows(qzd::IRecordSet& rs, size_t limit = 1000,
                                                const char* separator = "\t") {
  std::vector<std::string> rows;
  for (bool more = rs.execute(false); more && rows.size() < limit; more = rs.next()) {
    std::string row;
    for (int32_t c = 0; c < rs.column_count(); ++c) {
      const qzd::qzd_variant_t& v = *rs.value_cell(c);
      std::string text = "null";
      if (v.type() == qzd::variant_type::kInt16) text = std::to_string(v.Get<int16_t>());
      if (v.type() == qzd::variant_type::kInt32) text = std::to_string(v.Get<int32_t>());
      if (v.type() == qzd::variant_type::kInt64) text = std::to_string(v.Get<int64_t>());
      if (v.type() == qzd::variant_type::kDouble) text = std::to_string(v.Get<double>());
      if (v.type() == qzd::variant_type::kString) text = v.Get<sunvex::str_t>().narrow();
      if (v.type() == qzd::variant_type::kShape) text = shape_text(v.Get<sunvex::shp_t>());
      row += (c ? separator : "") + text;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace testsupport
