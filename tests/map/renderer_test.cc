// test-label: map
#include "map/renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "draw/fill_symbols.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"
#include "map/feature_layer.h"
#include "map/label_context.h"
#include "tests/map/feature_fixture.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/symbol_scene.h"

namespace {

using archive_bytes::Bytes;
using map_test::FakeFeatureClass;
using map_test::square;
using sunvex::str_t;

// Drives renderers over a fake feature class and checks three things: the bytes they store, when
// StartDraw leaves them active, and which label texts reach a label context. The drawing tests
// follow the order the code needs: PrepareFields or a hand-made filter names the columns, the
// cursor opened with that filter moves to a row, StartDraw judges scale, assigner and fields, and
// Render then runs once for each row. FakeLabels stands in for the label context and keeps what
// Render hands over. The storage test writes through a memory archive, so whole byte vectors can
// be compared.
std::vector<uint8_t> written(Pexlor::System::StreamSerialize& object) {
  MemoryArchive a;
  object.Write(a);
  return {a.bytes().begin(), a.bytes().end()};
}

// Records the labels it is given.
class FakeLabels final : public LabelContext {
 public:
  // The text is copied into a string of its own, while the options stay a bare pointer, so a test
  // can check whose options were passed; the renderer must outlive any use of it.
  struct Label {
    std::string text;
    int32_t index;
    const LabelingOptions* options;
  };
  void AddFeatureLabel(const str_t& text, const sunvex::shp_t&, TextSymbol&, int32_t index,
                       const LabelingOptions* options) override {
    labels.push_back({std::string(text.narrow()), index, options});
  }
  std::vector<Label> labels;
};

TEST(RendererTest, StoredFormsAndDefaults) {
  ShapeRenderer shape;
  shape.ShapeField = str_t(u"S");
  // A shape renderer that only has its shape field set stores that name, two zero doubles and a
  // zero byte, all inside one version 1 chunk.
  EXPECT_EQ(written(shape), Bytes().chunk(1, Bytes().str(u"S").f64(0).f64(0).u8(0)).data);

  LabelRenderer label(nullptr);
  const LabelingOptions& o = label.Options;
  EXPECT_EQ(o.DuplicateStrategy, 0);
  EXPECT_EQ(o.LineLabelOrientation, 0);
  for (const int32_t location : o.PointLabelLocation) EXPECT_EQ(location, 3);
  EXPECT_EQ(o.PolygonAllowLabelOutside, 1);
  EXPECT_EQ(o.PolygonAlongAxis, 0u);
  EXPECT_EQ(o.LabelPriority, 0);

  label.ShapeField = str_t(u"S");
  label.LabelField = str_t(u"N");
  label.MaximumScale = 1000;
  label.MinimumScale = 50000;
  // From here the options get values other than the defaults checked above, and the nine locations
  // all differ, so a field that is dropped, swapped or misplaced shows up in the bytes.
  label.Options.DuplicateStrategy = 2;
  label.Options.LineLabelOrientation = 1;
  for (int i = 0; i < 9; ++i) label.Options.PointLabelLocation[i] = i;
  label.Options.PolygonAllowLabelOutside = 0;
  label.Options.PolygonAlongAxis = 1;
  label.Options.LabelPriority = 7;
  label.ReservedText = str_t(u"r");
  auto assigner = std::make_unique<SimpleSymbolAssigner>();
  assigner->SetSymbol(std::make_unique<TextSymbol>());
  label.SetAssigner(std::move(assigner));
  const std::vector<uint8_t> bytes = written(label);
  Bytes body;
  // Adds up to 50 bytes: 3 for "N", two single bytes, 9 * 4 for the locations, two more single
  // bytes, 4 for the priority and 3 for "r". A string is a count followed by two bytes per
  // character.
  body.str(u"N").u8(2).u8(1);
  for (uint32_t i = 0; i < 9; ++i) body.u32(i);
  body.u8(0).u8(1).u32(7).str(u"r");
  // The nested renderer chunk, then the label fields.
  const size_t tail = body.data.size();
  // Guards the iterator arithmetic and the indices up to 9 used below; a shorter result would
  // otherwise be read out of bounds.
  ASSERT_GT(bytes.size(), tail + 5);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end()), body.data);
  // The renderer chunk fills exactly the room between the outer header and the label fields.
  EXPECT_EQ(bytes[5], 1);
  uint32_t inner = 0;
  std::memcpy(&inner, &bytes[6], 4);
  // A chunk is a version byte, a 32-bit length and the body, and the length counts its own four
  // bytes. The 5 taken off is therefore the outer header, and the inner chunk takes up inner + 1
  // bytes.
  EXPECT_EQ(1 + inner, bytes.size() - 5 - tail);  // the version byte and the counted length

  MemoryArchive in(sunvex::blob_t(bytes.data(), static_cast<uint32_t>(bytes.size())));
  LabelRenderer back(nullptr);
  back.Read(in);
  EXPECT_EQ(in.Tell(), bytes.size());
  // Writing the copy again compares every stored field at once, the assigner and its symbol
  // included; the checks after it name a few fields for a clearer failure.
  EXPECT_EQ(written(back), bytes);
  EXPECT_EQ(back.Options.PolygonAllowLabelOutside, 0);
  EXPECT_EQ(back.Options.PointLabelLocation[8], 8);
  EXPECT_EQ(back.ReservedText.view(), u"r");
  ASSERT_NE(back.GetAssigner(), nullptr);

  // A stored "allow outside" byte other than 1 reads as false; a longer chunk is skipped.
  Bytes odd;
  Bytes odd_body;
  odd_body.bytes(Bytes().chunk(1, Bytes().str(u"S").f64(0).f64(0).u8(0))).str(u"N").u8(0).u8(0);
  for (int i = 0; i < 9; ++i) odd_body.u32(3);
  // The 2 is the "allow outside" byte, and the last four bytes lie within the chunk's length but
  // after the last field the reader knows.
  odd_body.u8(2).u8(0).u32(0).str(u"").u32(0xDEADBEEF);
  odd.chunk(1, odd_body).u8(0x77);
  MemoryArchive odd_in(odd.blob());
  LabelRenderer odd_back(nullptr);
  odd_back.Read(odd_in);
  EXPECT_EQ(odd_back.Options.PolygonAllowLabelOutside, 0);
  // The reader must stop just before the 0x77 that follows the chunk, which it can only do by
  // going to the end given by the chunk length.
  EXPECT_EQ(odd_in.Tell(), odd.data.size() - 1);
}

TEST(RendererTest, ActiveInScaleRangeWithAssignerAndField) {
  FakeFeatureClass fc;
  fc.Add(1, u"a", 1, square(10, 10, 5));
  Pexlor::GeoDatabase::QueryFilter filter;
  filter.SubFields = {str_t(u"Shape")};
  Pexlor::GeoDatabase::CursorRef cursor(&fc, fc.OpenCursor(&filter));
  ASSERT_TRUE(cursor->Reset() && cursor->MoveNext());
  SymbolScene scene;
  struct Case {
    double minimum, maximum, scale;
    bool active;
  };
  // The minimum scale is the larger number, and both ends belong to the range: with 50000 and
  // 1000, the scales 1000 and 50000 draw while 999 and 50001 do not. Zero for both means no limit.
  for (const Case& c : {Case{50000, 1000, 1000, true}, Case{50000, 1000, 50000, true}, Case{50000, 1000, 999, false},
                        Case{50000, 1000, 50001, false}, Case{0, 0, 1e12, true}, Case{0, 0, 0.001, true}}) {
    ShapeRenderer r;
    r.ShapeField = str_t(u"Shape");
    r.MinimumScale = c.minimum;
    r.MaximumScale = c.maximum;
    r.SetAssigner(std::make_unique<SimpleSymbolAssigner>());
    scene.transform.scale = c.scale;
    r.StartDraw(*cursor.get(), scene.ctx);
    EXPECT_EQ(r.IsActive(), c.active) << c.minimum << " " << c.maximum << " " << c.scale;
    // Without an assigner, or without its shape field in the cursor, never.
    r.SetAssigner(nullptr);
    // The same renderer is started again, so StartDraw has to work out the active state afresh and
    // not keep a true from the call before.
    r.StartDraw(*cursor.get(), scene.ctx);
    EXPECT_FALSE(r.IsActive());
    r.SetAssigner(std::make_unique<SimpleSymbolAssigner>());
    // The filter asked for Shape alone, so this name is not among the cursor's columns.
    r.ShapeField = str_t(u"NAME");
    r.StartDraw(*cursor.get(), scene.ctx);
    EXPECT_FALSE(r.IsActive());
  }
}

TEST(RendererTest, LabelRendererHandsTextsToTheLabelContext) {
  FakeFeatureClass fc;
  fc.Add(1, u"Wake", 1, square(10, 10, 5));
  fc.Add(2, u"", 2, square(30, 10, 5));    // an empty text: no label
  fc.Add(3, u"  ", 3, square(50, 10, 5));  // blanks are passed on
  fc.Add(4, u"x", 4, square(70, 10, 5));
  fc.rows[3].name.clear();                 // null: no label
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  LabelRenderer label(&layer);
  label.ShapeField = str_t(u"Shape");
  label.LabelField = str_t(u"NAME");
  auto assigner = std::make_unique<SimpleSymbolAssigner>();
  assigner->SetSymbol(std::make_unique<TextSymbol>());
  label.SetAssigner(std::move(assigner));
  FakeLabels labels;
  label.SetLabelContext(&labels, 4);

  Pexlor::GeoDatabase::QueryFilter filter;
  // Has to run before the cursor is opened, because the filter decides which columns the rows
  // carry. Here it adds the shape and the label field.
  label.PrepareFields(filter);
  EXPECT_EQ(filter.SubFields.size(), 2u);
  Pexlor::GeoDatabase::CursorRef cursor(&fc, fc.OpenCursor(&filter));
  SymbolScene scene;
  ASSERT_TRUE(cursor->Reset() && cursor->MoveNext());
  label.StartDraw(*cursor.get(), scene.ctx);
  ASSERT_TRUE(label.IsActive());
  do {
    label.Render(*cursor.get(), scene.ctx);
  } while (cursor->MoveNext());
  ASSERT_EQ(labels.labels.size(), 2u);
  EXPECT_EQ(labels.labels[0].text, "Wake");
  EXPECT_EQ(labels.labels[1].text, "  ");
  // The index given to SetLabelContext comes back unchanged with the label.
  EXPECT_EQ(labels.labels[0].index, 4);
  EXPECT_EQ(labels.labels[0].options, &label.Options);

  // Without a label context, or with a text symbol missing, nothing is labelled.
  label.SetLabelContext(nullptr, 0);
  // The loop above ran the cursor past its last row, so it needs a new start before StartDraw can
  // use it.
  ASSERT_TRUE(cursor->Reset() && cursor->MoveNext());
  label.StartDraw(*cursor.get(), scene.ctx);
  EXPECT_FALSE(label.IsActive());
}

TEST(RendererTest, LabelTextsComeFromSubtypesAndFormats) {
  FakeFeatureClass fc;
  fc.Add(1, u"n", 1, square(10, 10, 5));
  fc.Add(2, u"n", 9, square(30, 10, 5));
  fc.SetSubtypeFieldName(str_t(u"CODE"));
  // Only code 1 has a subtype name. The second row's code 9 has none and falls through to the
  // display format set below.
  fc.SubtypeNames[1] = str_t(u"Primary");
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  LabelRenderer label(&layer);
  label.ShapeField = str_t(u"Shape");
  label.LabelField = str_t(u"code");  // the subtype field, in another case
  auto assigner = std::make_unique<SimpleSymbolAssigner>();
  assigner->SetSymbol(std::make_unique<TextSymbol>());
  label.SetAssigner(std::move(assigner));
  FakeLabels labels;
  label.SetLabelContext(&labels, 0);
  // The layer's display format of the field serves codes without a subtype.
  auto format = std::make_unique<Pexlor::GeoDatabase::CodedValueDomain>();
  Pexlor::GeoDatabase::CodedValue nine;
  nine.Value.set_int32(9);
  nine.ValueName = str_t(u"nine");
  format->CodedValues.push_back(nine);
  // SetFormat takes a raw pointer, so the unique_ptr gives up its ownership here.
  layer.GetFieldFormat(str_t(u"CODE"))->SetFormat(format.release());

  Pexlor::GeoDatabase::QueryFilter filter;
  label.PrepareFields(filter);
  Pexlor::GeoDatabase::CursorRef cursor(&fc, fc.OpenCursor(&filter));
  SymbolScene scene;
  ASSERT_TRUE(cursor->Reset() && cursor->MoveNext());
  label.StartDraw(*cursor.get(), scene.ctx);
  ASSERT_NE(label.ValueFormatter(), nullptr);
  do {
    label.Render(*cursor.get(), scene.ctx);
  } while (cursor->MoveNext());
  ASSERT_EQ(labels.labels.size(), 2u);
  EXPECT_EQ(labels.labels[0].text, "Primary");
  EXPECT_EQ(labels.labels[1].text, "nine");
}

TEST(RendererTest, UnknownKindsCreateNothing) {
  EXPECT_NE(create_renderer(1, nullptr), nullptr);
  EXPECT_NE(create_renderer(2, nullptr), nullptr);
  // The kind is cast to int for the message because a uint8_t would be printed as a character.
  for (const uint8_t kind : {0, 3, 255}) EXPECT_EQ(create_renderer(kind, nullptr), nullptr) << int(kind);
}

}  // namespace
