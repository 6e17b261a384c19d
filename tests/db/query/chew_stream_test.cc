// test-label: query
// The index, choice and CHEW streams over small in-memory tables and scripted result
// cursors; hooks are hand-assembled code blocks whose instructions record what they see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/str.h"
#include "db/query/builtin_registry.h"
#include "db/query/chew_stream.h"
#include "db/query/cstream.h"
#include "db/query/shape_clip.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "db/query/vm.h"
#include "tests/support/memory_table.h"

namespace qzd {
namespace {

using test_support::memory_schema_t;
using test_support::memory_table_t;

// Returns the text of a thrown const char*, or an empty string when f finishes normally, so a
// missing throw fails the comparison with the expected message. Exceptions of other types pass
// through.
std::string message_of(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

// Row i has row id i * 10 and pop i, so an id cannot be mistaken for a value: the second row is id
// 20 with pop 2. In a table_cstream_t over this table pop is column 1. Zero rows gives an empty
// table.
std::unique_ptr<memory_table_t> towns(int rows) {
  auto t = std::make_unique<memory_table_t>(u"towns", std::vector<test_support::memory_column_t>{{u"pop", 2}});
  for (int i = 1; i <= rows; ++i) t->add(i * 10, {int64_t{i}});
  return t;
}

// What the hook instructions see: the CHEW stream running its row hook, and a log.
struct hook_log_t {
  std::vector<std::string> events;
  int stop_after = -1;  // the callback asks to stop once it has seen this many rows
  int seen = 0;
};
// The handlers are plain functions that the vm calls, so they reach the log of the running test
// through this pointer. It must be set before a hook or drain() runs.
hook_log_t* g_log = nullptr;

// Records the source value of the running CHEW's column 0 (the per-row callback).
void callback(vm_t& vm) {
  std::string e = "row";
  // Without a running CHEW the event is plain "row"; with one, the value is appended, so pop 2
  // logs "row2".
  if (vm.current_chew) {
    vm_cell_t c;
    vm.current_chew->get(vm, 0, c);
    e += std::to_string(c.i32());
  }
  g_log->events.push_back(e);
  ++g_log->seen;
  // The count is raised and the event logged before this check, so stop_after = 2 interrupts
  // during the second call with "row2" already in the log.
  if (g_log->stop_after >= 0 && g_log->seen >= g_log->stop_after) vm.interrupt();
}
// Takes one operand, the address of a C string, which is what marks() places after the handler.
void mark(vm_t& vm) { g_log->events.push_back(reinterpret_cast<const char*>(vm.operand())); }
// The interrupt ends the current next() with a row. The following next() carries on with the
// instruction after this one.
void deliver(vm_t& vm) { vm.interrupt(); }
// Stores ten times the running value of the variable operand's source into the variable.
void compute(vm_t& vm) {
  // Each operand() call takes the next word of the block, so these two reads must keep the order
  // in which the block was built: target cell first, then source stream.
  auto* cell = reinterpret_cast<vm_cell_t*>(vm.operand());
  auto* source = reinterpret_cast<cstream_t*>(vm.operand());
  vm_cell_t c;
  source->get(vm, 1, c);
  cell->set_i32(c.i32() * 10);
  cell->null = 0;
}

// Assembles vm code by hand: a block is a run of handler words, each followed by its operands, and
// closed by a zero word.
class blocks_t {
 public:
  using block = std::vector<code_word_t>;
  block& add() { return blocks_.emplace_back(); }
  // The handler must read exactly as many operands as are given here, or the vm would take a
  // leftover operand for the next instruction. A mark of "r" thus fills two words.
  static void op(block& b, vm_handler_t h, std::initializer_list<code_word_t> operands = {}) {
    b.push_back(op_word(h));
    b.insert(b.end(), operands);
  }
  // The address is taken after the closing word is pushed, because growth can move the vector's
  // storage. Append nothing to the block once its address has been handed out.
  static const code_word_t* end(block& b) {
    b.push_back(0);
    return b.data();
  }
  // "deliver" and "cb" become those instructions and any other name becomes a mark that logs
  // itself. The block stores the character pointers, not copies, so the strings must outlive it;
  // the cases use literals.
  const code_word_t* marks(const std::vector<const char*>& names) {
    block& b = add();
    for (const char* n : names) {
      if (std::string(n) == "deliver")
        op(b, deliver);
      else if (std::string(n) == "cb")
        op(b, callback);
      else
        op(b, mark, {reinterpret_cast<code_word_t>(n)});
    }
    return end(b);
  }

 private:
  // A deque keeps the references returned by add() valid while further blocks are added; a vector
  // of blocks could move them.
  std::deque<block> blocks_;
};

// Opens the CHEW but not its source, which the caller must have opened already. Each delivered row
// is also logged as "next", so the log shows how deliveries interleave with the hook instructions.
std::vector<std::string> drain(chew_cstream_t& chew, vm_t& vm, int column = -1) {
  std::vector<std::string> rows;
  chew.open(vm);
  // The guard turns a stream that does not end into a failed comparison instead of a hang.
  for (int guard = 0; guard < 100 && chew.next(vm); ++guard) {
    std::string r = "next";
    if (column >= 0) {
      vm_cell_t c;
      chew.get(vm, column, c);
      r += std::to_string(c.i32());
    }
    rows.push_back(r);
    g_log->events.push_back(r);
  }
  return rows;
}

TEST(ChewStream, WithoutHooksPassesEveryRowAndRecomputes) {
  memory_schema_t schema;
  schema.add(towns(3));
  table_cstream_t table(*schema.find_table(u"towns"));
  chew_cstream_t chew(table);
  EXPECT_EQ(chew.add_source_column(u"pop"), 0);
  vm_cell_t variable;
  blocks_t b;
  auto& code = b.add();
  // The operands stand in the order compute() reads them: the variable's cell, then the source
  // stream.
  blocks_t::op(code, compute, {reinterpret_cast<code_word_t>(&variable), reinterpret_cast<code_word_t>(&table)});
  EXPECT_EQ(chew.add_variable_column(u"big", 2, &variable, blocks_t::end(code)), 1);
  EXPECT_TRUE(chew.simple());
  EXPECT_EQ(chew.name(), u"CHEW");
  EXPECT_EQ(chew.column_count(), 2);
  EXPECT_EQ(chew.find_column(u"big"), 1);
  EXPECT_EQ(chew.find_column(u"none"), -1);
  EXPECT_TRUE(table.is_enabled(1));  // the passed-through column is read from the source

  vm_t vm;
  ASSERT_TRUE(table.open(vm));
  ASSERT_TRUE(chew.open(vm));
  std::vector<std::pair<int, int>> rows;
  while (chew.next(vm)) {
    vm_cell_t a, c;
    chew.get(vm, 0, a);
    chew.get(vm, 1, c);
    rows.emplace_back(a.i32(), c.i32());
  }
  // The second values show that the variable's code runs again for each row: pop 3 gives 30, where
  // a single computation would have repeated 10.
  EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));
  EXPECT_EQ(vm.depth(), 0u);
  EXPECT_FALSE(chew.close(vm));
}

TEST(ChewStream, ColumnErrors) {
  memory_schema_t schema;
  schema.add(towns(1));
  table_cstream_t table(*schema.find_table(u"towns"));
  chew_cstream_t chew(table);
  // Column names are matched with case, so "Pop" does not find "pop". The refused call adds no
  // column, which is why index 1 is still out of range below.
  EXPECT_EQ(message_of([&] { chew.add_source_column(u"Pop"); }), "illegal colname in chew");
  chew.add_source_column(u"pop");
  vm_t vm;
  vm_cell_t c;
  EXPECT_EQ(message_of([&] { chew.get(vm, 1, c); }), "illegal col index");
  EXPECT_EQ(message_of([&] { chew.column_type(-1); }), "illegal col index");
  EXPECT_EQ(message_of([&] { chew.enable_column(3, true); }), "illegal col index");
  // A disabled column keeps its index, so reading it fails with a message of its own and not as an
  // illegal index.
  chew.enable_column(0, false);
  EXPECT_FALSE(chew.is_enabled(0));
  EXPECT_EQ(message_of([&] { chew.get(vm, 0, c); }), "disabled col value retrieved");
}

// One script per hook and the log it must produce. An empty list means that the hook is not set at
// all, which differs from a block without instructions.
struct hook_case_t {
  const char* label;
  std::vector<const char*> init, row, finit;
  int rows;
  std::vector<std::string> events;
};

TEST(ChewStream, HooksDecideWhenRowsAreDelivered) {
  // In the second case, with pop 1, "cb" logs row1 and "deliver" ends the first next(). The second
  // next() resumes behind it with the source still on the same row, so row1 is logged again and
  // delivered again. The third next() logs "c", reaches the end of the block and only then moves
  // the source to pop 2.
  const std::vector<hook_case_t> cases = {
      {"row hook that never delivers runs once per source row", {}, {"r"}, {}, 2, {"r", "r"}},
      {"row hook delivering twice gives two rows per source row",
       {},
       {"cb", "deliver", "cb", "deliver", "c"},
       {},
       2,
       {"row1", "next", "row1", "next", "c", "row2", "next", "row2", "next", "c"}},
      {"init rows come before the first source row, finit rows after the last",
       {"i", "deliver"},
       {"r", "deliver"},
       {"f", "deliver", "g"},
       1,
       {"i", "next", "r", "next", "f", "next", "g"}},
      {"an empty source still runs init and finit", {"i"}, {"r"}, {"f"}, 0, {"i", "f"}},
  };
  for (const hook_case_t& c : cases) {
    SCOPED_TRACE(c.label);
    memory_schema_t schema;
    schema.add(towns(c.rows));
    table_cstream_t table(*schema.find_table(u"towns"));
    chew_cstream_t chew(table);
    chew.add_source_column(u"pop");
    blocks_t b;
    chew_cstream_t::hooks_t hooks;
    if (!c.init.empty()) hooks.init = b.marks(c.init);
    if (!c.row.empty()) hooks.row = b.marks(c.row);
    if (!c.finit.empty()) hooks.finit = b.marks(c.finit);
    chew.set_hooks(hooks);
    EXPECT_FALSE(chew.simple());
    hook_log_t log;
    g_log = &log;
    vm_t vm;
    table.open(vm);
    drain(chew, vm);
    EXPECT_EQ(log.events, c.events);
    EXPECT_FALSE(chew.next(vm));  // done stays done
    EXPECT_EQ(vm.depth(), 0u);
    // Once the stream has ended, the vm no longer points at the CHEW whose hooks it ran.
    EXPECT_EQ(vm.current_chew, nullptr);
    // The log is local to this iteration, so the pointer is dropped before the log goes away.
    g_log = nullptr;
  }
}

TEST(ChewStream, PerRowCallbackSeesEachRowAndCanStopTheStatement) {
  memory_schema_t schema;
  schema.add(towns(5));
  table_cstream_t table(*schema.find_table(u"towns"));
  chew_cstream_t chew(table);
  chew.add_source_column(u"pop");
  blocks_t b;
  auto& row = b.add();
  blocks_t::op(row, callback);
  chew_cstream_t::hooks_t hooks;
  hooks.row = blocks_t::end(row);
  chew.set_hooks(hooks);

  {
    hook_log_t log;
    g_log = &log;
    vm_t vm;
    table.open(vm);
    // The hook holds no deliver and stop_after is -1, so nothing interrupts: five source rows are
    // consumed inside one next(), which returns false.
    EXPECT_TRUE(drain(chew, vm).empty());
    EXPECT_EQ(log.events, (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5"}));
  }
  {
    // The callback stops after the second row: the statement gets a row and the caller
    // closes; the source was not read further.
    hook_log_t log;
    log.stop_after = 2;
    g_log = &log;
    // The same CHEW is used again with a new vm; reopening the table and the CHEW starts both from
    // the first row.
    vm_t vm;
    table.open(vm);
    chew.open(vm);
    // An interrupt from the callback counts as a delivery just like one from deliver(), hence
    // true.
    ASSERT_TRUE(chew.next(vm));
    vm_cell_t c;
    chew.get(vm, 0, c);
    EXPECT_EQ(c.i32(), 2);
    EXPECT_EQ(table.row_id(), 20);
    EXPECT_EQ(vm.current_chew, nullptr);
    chew.close(vm);
    EXPECT_EQ(log.events, (std::vector<std::string>{"row1", "row2"}));
  }
  g_log = nullptr;
}

// A scripted result cursor: two columns (TABID, SCORE) and the given records.
class scripted_cursor_t final : public result_cursor_t {
 public:
  explicit scripted_cursor_t(std::vector<std::pair<int, double>> rows) : rows_(std::move(rows)) {}
  bool open(vm_t&) override {
    // Opening rewinds to before the first record, so one cursor can serve several passes.
    position_ = -1;
    ++opens;
    return true;
  }
  // Advances before testing: two records give positions 0 and 1, then false at 2.
  bool next_record(vm_t&) override { return ++position_ < static_cast<int>(rows_.size()); }
  bool close(vm_t&) override {
    ++closes;
    return true;
  }
  int column_count() const override { return 2; }
  int column_type(int c) const override { return c == 0 ? 2 : 6; }
  std::u16string_view column_name(int c) const override { return c == 0 ? u"TABID" : u"SCORE"; }
  void fetch(int column, vm_cell_t& out) override {
    out = vm_cell_t{};
    // position_ is used as an index unchecked, so fetch() is valid only after next_record() has
    // returned true.
    if (column == 0)
      out.set_i32(rows_[static_cast<size_t>(position_)].first);
    else
      out.set_real(rows_[static_cast<size_t>(position_)].second);
  }
  int opens = 0, closes = 0;

 private:
  std::vector<std::pair<int, double>> rows_;
  int position_ = -1;
};

TEST(IndexStream, DeliversTheHandedCursorsRecords) {
  index_cstream_t s(u"places_ft");
  vm_t vm;
  EXPECT_EQ(s.name(), u"places_ft");
  EXPECT_EQ(s.kind(), 0);
  EXPECT_EQ(s.column_count(), 1);
  EXPECT_EQ(s.find_column(u"anything"), 0);
  EXPECT_EQ(s.choice_bits(nullptr), nullptr);
  // Never handed a cursor: no rows.
  EXPECT_TRUE(s.open(vm));
  EXPECT_FALSE(s.next(vm));
  vm_cell_t c;
  EXPECT_EQ(message_of([&] { s.get(vm, 0, c); }), "illegal col index");

  scripted_cursor_t cursor({{1, 0.5}, {3, 0.25}});
  // The cursor is a local whose counters are read at the end, so the stream must use it without
  // deleting it.
  s.take_index_cursor(&cursor);
  EXPECT_EQ(s.column_count(), 2);
  EXPECT_EQ(s.column_name(1), u"SCORE");
  EXPECT_EQ(s.column_type(0), 2);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(s.open(vm));
    std::vector<std::pair<int, double>> rows;
    while (s.next(vm)) {
      vm_cell_t a, b;
      s.get(vm, 0, a);
      s.get(vm, 1, b);
      rows.emplace_back(a.i32(), b.real());
    }
    EXPECT_EQ(rows, (std::vector<std::pair<int, double>>{{1, 0.5}, {3, 0.25}}));
    // Past the last record the error differs from the one given before a cursor was handed over.
    EXPECT_EQ(message_of([&] { s.get(vm, 0, c); }), "no current record");
    s.close(vm);
  }
  EXPECT_EQ(cursor.opens, 2);
  EXPECT_EQ(cursor.closes, 2);
}

TEST(ChoiceStream, BitmapWidthAndColumns) {
  const std::vector<fulltext_part_t> parts = {
      {u"roads", {u"name", u"ref", u"note", u"alt"}},
      {u"towns", {u"name", u"code", u"note", u"alt"}},
      {u"rivers", {u"name", u"basin", u"note", u"alt"}},
  };
  {
    // The bit of a field is field * number of parts + part, so towns' "alt" is 3 * 3 + 1 = 10. The
    // empty list for rivers selects its four fields, and the bits of roads, which is not chosen,
    // stay clear.
    choice_cstream_t s(u"ft", parts, {{u"towns", {u"code", u"alt"}}, {u"rivers", {}}});
    size_t size = 0;
    const uint8_t* bits = s.choice_bits(&size);
    ASSERT_EQ(size, 2u);  // 3 * 4 / 8 + 1
    EXPECT_EQ(s.choice_width(), 3);
    EXPECT_EQ(s.kind(), 2);
    // towns (part 1): fields 1 and 3 -> bits 4 and 10; rivers (part 2): bits 2, 5, 8, 11.
    EXPECT_EQ(bits[0], (1 << 4) | (1 << 2) | (1 << 5));
    EXPECT_EQ(bits[1], (1 << (10 - 8)) | (1 << (8 - 8)) | (1 << (11 - 8)));
    EXPECT_EQ(s.column_count(), 0);
    vm_t vm;
    EXPECT_FALSE(s.enable_column(0, true));
    scripted_cursor_t cursor({{7, 1.0}});
    s.take_index_cursor(&cursor);
    EXPECT_EQ(s.find_column(u"SCORE"), 1);
    EXPECT_EQ(s.find_column(u"score"), -1);
    s.open(vm);
    ASSERT_TRUE(s.next(vm));
    vm_cell_t c;
    s.get(vm, 0, c);
    EXPECT_EQ(c.i32(), 7);
  }
  // "code" is a field of towns, not of roads: names are looked up within the chosen part. An
  // unknown part gives the same message.
  EXPECT_EQ(message_of([&] { choice_cstream_t s(u"ft", parts, {{u"roads", {u"code"}}}); }),
            "unknown choice column name");
  EXPECT_EQ(message_of([&] { choice_cstream_t s(u"ft", parts, {{u"lakes", {u"name"}}}); }),
            "unknown choice column name");
}

// A stored table "roads" with one shape column "Shape": horizontal lines y = row, from x = -5
// to x = 15, for rows 1..3.
class roads_t final : public query_table_t {
 public:
  std::u16string_view name() const override { return u"roads"; }
  int column_count() const override { return 1; }
  int column_type(int) const override { return 8; }
  std::u16string_view column_name(int) const override { return u"Shape"; }
  int index_ordinal(int) const override { return -1; }
  int index_kind(int) const override { return 0; }
  std::unique_ptr<column_cursor_t> open_column(int, void*) override { return std::make_unique<cursor_t>(); }

 private:
  class cursor_t final : public column_cursor_t {
   public:
    bool next() override { return ++row_ <= 3; }
    bool seek(int64_t id) override {
      // Ids below 1 land on row 1; an id above 3 finds nothing.
      row_ = static_cast<int>(std::max<int64_t>(id, 1));
      return row_ <= 3;
    }
    int64_t row_id() const override { return row_; }
    void fetch(vm_cell_t& out) override {
      auto* value = new shape_value_t();
      const double xy[4] = {-5, double(row_), 15, double(row_)};
      const int32_t start = 0;
      value->shape.create(3, 2, 1, 0, 0);
      value->shape.set_points(xy);
      // The part's start index is written straight into the shape's buffer, at the offset that
      // parts() has from data(). refresh() follows once both points and start are in place.
      std::memcpy(value->shape.writable_data() + (value->shape.parts() - value->shape.data()), &start, 4);
      value->shape.refresh();
      out = vm_cell_t{};
      // The cell keeps a bare pointer, so it is stored as vm_object_t*, the type lines_of() reads
      // it back as before its dynamic_cast.
      out.set_ptr(static_cast<vm_object_t*>(value));
    }

   private:
    int row_ = 0;
  };
};

class roads_schema_t final : public query_schema_t {
 public:
  query_table_t* find_table(std::u16string_view name) override { return name == u"roads" ? &roads_ : nullptr; }
  bool has_object(std::u16string_view) override { return false; }

 private:
  roads_t roads_;
};

// "x0-x1@y" of each part of a shape cell.
std::string lines_of(const vm_cell_t& cell) {
  // A cell that holds no shape gives "none", whereas a shape without parts gives an empty string,
  // so the tests can tell the two apart.
  const auto* value = dynamic_cast<const shape_value_t*>(cell.ptr<vm_object_t>());
  if (!value) return "none";
  const sunvex::shp_t& s = value->shape;
  std::string out;
  for (int32_t p = 0; p < s.num_parts(); ++p) {
    const auto a = s.point(s.part_start(p));
    const auto b = s.point(s.part_start(p) + s.part_size(p) - 1);
    out += std::to_string(int(a.x)) + "-" + std::to_string(int(b.x)) + "@" + std::to_string(int(a.y));
  }
  return out;
}

std::vector<std::string> g_drawn;
// Negative means no stop. Both globals outlast a statement, so a test sets them before each run
// that draws.
int g_stop_after = -1;
// The application's per-row procedure: draws (records) the clipped shape; once it has drawn
// enough it stops the statement.
vm_cell_t* draw_call(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  g_drawn.push_back(lines_of(args[0]));
  result->set_i32(0);
  if (g_stop_after >= 0 && static_cast<int>(g_drawn.size()) >= g_stop_after) vm.interrupt();
  return result;
}

struct run_result_t {
  std::vector<std::string> rows;
  std::string error;
};

// Compiles the statement and runs it, taking each interruption of the vm as one delivered row and
// resuming from vm.ip(). Any other state ends the loop. A thrown message goes into error, and rows
// gathered before it are kept.
run_result_t run_statement(query_schema_t& schema, std::string_view text, int max_rows = 100) {
  run_result_t out;
  ttm_driver driver;
  driver.set_text_utf8(text);
  if (driver.parse() != 0) {
    out.error = "parse: " + driver.errors();
    return out;
  }
  ttm_compiler_t compiler(schema);
  vm_t vm;
  try {
    int state = vm.run(compiler.compile_program(driver.program()));
    while (state == vm_t::kInterrupted && static_cast<int>(out.rows.size()) < max_rows) {
      std::string row;
      for (size_t i = 0; i < vm.row.cells.size(); ++i)
        row += (i ? " " : "") + (vm.row.types[i] == 8 ? lines_of(vm.row.cells[i]) : std::to_string(vm.row.cells[i].i64()));
      out.rows.push_back(row);
      // Emptied before the vm resumes, so the next row does not start with this one's cells.
      vm.row.clear();
      // Leaves before the vm is resumed; with the loop condition alone, the statement would run on
      // once more after the last wanted row, and its hook could draw again.
      if (static_cast<int>(out.rows.size()) >= max_rows) break;
      state = vm.run(vm.ip());
    }
  } catch (const char* message) {
    out.error = message;
  }
  // Reached after a normal end, an abandoned statement and a caught message alike, so what the
  // statement opened is closed while the compiler and the schema still exist.
  compiler.run_close_blocks(vm);
  return out;
}

TEST(ChewStream, DrawQueryClipsEachShapeAndCallsBackPerRow) {
  builtin_register(u"test_draw", kBuiltinProcedure, 2, {{u"shape", 8}}, draw_call);
  roads_schema_t schema;
  {
    // The window spans x 0 to 10 and y 0 to 2.5, so the lines from -5 to 15 at y = 1 and y = 2 are
    // cut to 0-10.
    const run_result_t r =
        run_statement(schema, R"(select roads chew { "Shape" := clip_shape("Shape", 0, 0, 10, 2.5, 0) };)");
    EXPECT_EQ(r.error, "");
    // The third line lies above the window: its clipped shape holds no part.
    EXPECT_EQ(r.rows, (std::vector<std::string>{"0-10@1", "0-10@2", ""}));
  }
  {
    g_drawn.clear();
    g_stop_after = -1;
    // This window reaches up to y = 10, so the third line is drawn as well. The hook calls the
    // procedure without asking for a row, so none is delivered.
    const run_result_t r = run_statement(
        schema, R"(select roads chew { "ret" integer } hook "row" { call test_draw(clip_shape("Shape", 0, 0, 10, 10, 0)); };)");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(g_drawn, (std::vector<std::string>{"0-10@1", "0-10@2", "0-10@3"}));
  }
  {
    // The callback stops after the second row: the statement stops with one row and the
    // caller abandons it.
    g_drawn.clear();
    g_stop_after = 2;
    // The limit of one row makes run_statement() abandon the statement at the interrupt raised by
    // the second draw, which is the first row it sees.
    const run_result_t r = run_statement(
        schema, R"(select roads chew { "ret" integer } hook "row" { call test_draw(clip_shape("Shape", 0, 0, 10, 10, 0)); };)", 1);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(g_drawn, (std::vector<std::string>{"0-10@1", "0-10@2"}));
    g_stop_after = -1;
  }
}

}  // namespace
}  // namespace qzd
