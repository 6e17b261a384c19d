// What request 7 says of a table, read through a connection (the connection's table cache
// is passed by: every call asks the server).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/request.h"
#include "db/catalog/table_def.h"

namespace testsupport {

// What request 7 describes of a table through the connection: its meta text and extent.
struct described_t {
  std::u16string meta;
  std::vector<double> extent;
  bool operator==(const described_t&) const = default;
};

inline described_t describe(qzd::Connection& c, const char16_t* table) {
  qzd::arena_t arena;
  qzd::request_holder_t r = c.send(arena, qzd::request_kind::describe_table, 0, {reinterpret_cast<qzd::cell_word_t>(arena.copy_wstr(table))});
  described_t out;
  int32_t found = 0;
  if (!r || !r->read_int(found) || found != 1) return out;
  qzd::ExtTableDef* t = new qzd::ExtTableDef(nullptr);
  EXPECT_TRUE(t->read(*r.get()));
  out.meta = std::u16string(t->meta().view());
  double e[4];
  t->extent(e);
  out.extent.assign(e, e + 4);
  t->release();
  return out;
}

}  // namespace testsupport
