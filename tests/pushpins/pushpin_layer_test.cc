// test-label: pushpins
// The ten pushpin symbols (their colours and tinted pictures) and the pushpin layer built
// over them: its "EXTTYPE", display field, the label renderer before the shape renderer,
// text colours and halo, marker sizes at 96 DPI, the symbol margin, and how a pushpin layer
// is recognised (groups searched, a non-text "EXTTYPE" never matching).
#include "pushpins/pushpin_layer.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/picture_helpers.h"
#include "draw/marker_symbols.h"
#include "draw/text_symbol.h"
#include "map/group_layer.h"
#include "map/map_type_ids.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"
#include "pushpins/pin_set.h"

namespace {

using Pexlor::Pushpins::PinSet;
using sunvex::str_t;

TEST(PinSet, TenColoursAndTintedPictures) {
  struct Case {
    int k, r, g, b;
  };
  const Case table[] = {{0, 0, 0, 0},       {1, 125, 225, 69},  {2, 250, 194, 138}, {3, 119, 163, 207},
                        {4, 244, 132, 20},  {5, 113, 101, 89},  {6, 238, 70, 158},  {7, 107, 39, 227},
                        {8, 232, 8, 40},    {9, 101, 233, 109}};
  const PinSet pins = PinSet::Build();
  ASSERT_EQ(pins.pictures.size(), 10u);
  const std::unique_ptr<Bitmap> plain = sunvex::load_png_image(Pexlor::Pushpins::kPinPicture);
  ASSERT_EQ(plain->width, 28);
  ASSERT_EQ(plain->height, 28);
  for (const Case& c : table) {
    const Colour colour = pins.colours[static_cast<size_t>(c.k)];
    EXPECT_EQ(colour, 0xFF000000u | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.g) << 8 |
                          static_cast<uint32_t>(c.r))
        << c.k;
    const Bitmap& picture = *pins.pictures[static_cast<size_t>(c.k)];
    ASSERT_EQ(picture.width, 28);
    // Every pixel: each channel v becomes v x c / 255, alpha kept (rows are blue, green, red, alpha).
    for (size_t i = 0; i < 28 * 28 * 4; i += 4) {
      const uint8_t* from = plain->pixels + i;
      const uint8_t* to = picture.pixels + i;
      ASSERT_EQ(to[0], from[0] * c.b / 255) << c.k;
      ASSERT_EQ(to[1], from[1] * c.g / 255) << c.k;
      ASSERT_EQ(to[2], from[2] * c.r / 255) << c.k;
      ASSERT_EQ(to[3], from[3]) << c.k;
    }
  }
}

TEST(PushpinLayer, RenderersSymbolsAndSizes) {
  const PinSet pins = PinSet::Build();
  std::unique_ptr<FeatureLayer> layer = Pexlor::Pushpins::make_pushpin_layer(nullptr, pins, 96, str_t(u"Pushpins"));
  EXPECT_TRUE(Pexlor::Pushpins::is_pushpin_layer(layer.get()));
  EXPECT_EQ(layer->Properties().Get(u"EXTTYPE").Get<str_t>(), str_t(u"BOOKMARKS"));
  EXPECT_EQ(layer->GetDisplayField(), str_t(u"NAME"));
  ASSERT_EQ(layer->RendererCount(), 2);
  auto* labels = query_type<LabelRenderer>(layer->RendererAt(0), map_type_ids::kLabelRenderer);
  auto* shapes = query_type<ShapeRenderer>(layer->RendererAt(1), map_type_ids::kShapeRenderer);
  ASSERT_NE(labels, nullptr);
  ASSERT_NE(shapes, nullptr);
  EXPECT_EQ(labels->LabelField, str_t(u"NAME"));
  auto* texts = dynamic_cast<UniqueValueSymbolAssigner<int32_t>*>(labels->GetAssigner());
  auto* markers = dynamic_cast<UniqueValueSymbolAssigner<int32_t>*>(shapes->GetAssigner());
  ASSERT_NE(texts, nullptr);
  ASSERT_NE(markers, nullptr);
  EXPECT_EQ(texts->FieldName, str_t(u"TYPE"));
  EXPECT_EQ(markers->FieldName, str_t(u"TYPE"));
  ASSERT_EQ(texts->EntryCount(), 10);
  ASSERT_EQ(markers->EntryCount(), 10);
  for (int32_t k = 0; k < 10; ++k) {
    EXPECT_EQ(texts->EntryValue(k).Get<int32_t>(), k);
    auto* text = dynamic_cast<TextSymbol*>(texts->EntrySymbol(k));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextFont.colour, pins.colours[static_cast<size_t>(k)]);
    EXPECT_EQ(text->TextFont.back_colour, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(text->HaloSize, 0.1);
    auto* marker = dynamic_cast<PictureMarkerSymbol*>(markers->EntrySymbol(k));
    ASSERT_NE(marker, nullptr);
    // 28 pixels at 96 DPI are about 7.41 mm: the marker is 0.55 of that, moved right by a fifth.
    EXPECT_NEAR(marker->Size, 4.07, 0.005);
    EXPECT_NEAR(marker->OffsetX, 0.81, 0.005);
    EXPECT_DOUBLE_EQ(marker->OffsetX, 0.2 * marker->Size);
    ASSERT_NE(marker->Picture(), nullptr);
    EXPECT_EQ(marker->Picture()->width, 28);
  }
  // TYPE 8 is the red pin with its name in red; TYPE 0 black.
  EXPECT_EQ(dynamic_cast<TextSymbol*>(texts->EntrySymbol(8))->TextFont.colour, 0xFF2808E8u);
  EXPECT_EQ(dynamic_cast<TextSymbol*>(texts->EntrySymbol(0))->TextFont.colour, 0xFF000000u);
  EXPECT_NEAR(layer->SymbolMargin(), 4.07, 0.005);
  // Without a display resolution the pixel count stands for millimetres.
  EXPECT_DOUBLE_EQ(Pexlor::Pushpins::pushpin_marker_size(28, 0), 0.55 * 28);
}

TEST(PushpinLayer, FoundInGroupsOnlyByTheTextBookmarks) {
  const PinSet pins = PinSet::Build();
  LayerCollection layers;
  auto plain = std::make_unique<FeatureLayer>();
  qzd::qzd_variant_t number;
  number.set_int32(7);
  plain->Properties().Set(u"EXTTYPE", number);  // not a text: never a pushpin layer
  FeatureLayer* plain_ptr = plain.get();
  layers.Add(std::move(plain));
  auto group = std::make_unique<GroupLayer>();
  auto pin_layer = Pexlor::Pushpins::make_pushpin_layer(nullptr, pins, 96, str_t(u"Pins"));
  FeatureLayer* pin_ptr = pin_layer.get();
  group->GetLayers().Add(std::move(pin_layer));
  layers.Add(std::move(group));
  EXPECT_FALSE(Pexlor::Pushpins::is_pushpin_layer(plain_ptr));
  EXPECT_EQ(Pexlor::Pushpins::find_pushpin_layer(layers), pin_ptr);
}

}  // namespace
