// test-label: map
#include "map/xml_symbols.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/picture_helpers.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"
#include "map/xml_values.h"

namespace {

using sunvex::str_t;

// One parsed element, kept alive with its document.
struct Xml {
  // A text that does not parse is reported as a test failure, but the constructor still finishes,
  // because gtest's fatal assertions cannot be used in a constructor.
  explicit Xml(const std::string& text) {
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(doc.Error()) << text;
  }
  // The reference points into doc, so it is good only while this Xml lives. The root is
  // dereferenced unchecked: the text has to hold at least one element.
  const TiXmlElement& root() const { return *doc.RootElement(); }
  TiXmlDocument doc;
};

// The document is destroyed on return, so the symbol handed back must not refer to the parsed
// text. A text that gives no symbol comes back as null, which the tests check before casting.
std::unique_ptr<Symbol> symbol_of(const std::string& text) {
  Xml xml(text);
  return read_project_symbol(&xml.root());
}

// Two symbols are compared through the bytes they store, which covers every stored field in one
// check. A field that write_symbol_ref does not write would not show up as a difference.
std::vector<uint8_t> stored(Symbol* symbol) {
  MemoryArchive archive;
  write_symbol_ref(symbol, archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// A colour packs its first number into the lowest byte and the fourth into the highest, so 1,2,3,4
// gives 0x04030201. Numbers that are not reached stay 0: three numbers leave alpha 0, and reading
// stops at the first text that does not fit. In the row with -1 and 256, the low bytes are FF and
// 00.
TEST(XmlValues, ColoursIntegersNumbersAndFlags) {
  const struct {
    const char* text;
    Colour colour;
  } colours[] = {
      {"255,0,0,255", 0xFF0000FF},  // opaque red
      {"0,0,255", 0x00FF0000},      // blue, alpha 0
      {"1, 2 ,3,4", 0x00000201},    // "%d,%d": a blank before a comma ends the reading
      {" 1,+2,-1,256", 0x00FF0201},  // low 8 bits of each
      {"", 0},
      {"x,1,2,3", 0},
  };
  for (const auto& c : colours) {
    Xml xml(std::string("<e Color='") + c.text + "'/>");
    EXPECT_EQ(parse_xml_color(xml.root(), "Color"), c.colour) << c.text;
  }
  // A missing attribute reads like an empty one, as colour 0.
  Xml none("<e/>");
  EXPECT_EQ(parse_xml_color(none.root(), "Color"), 0u);

  Xml e("<e a=' 12px' b='-7' c='x' d='99999999999' f='2.5e1' g='1,5' t='true' u='True' v='1'/>");
  EXPECT_EQ(xml_integer(e.root(), "a"), 12);
  EXPECT_EQ(xml_integer(e.root(), "b"), -7);
  EXPECT_EQ(xml_integer(e.root(), "c"), 0);
  // 99999999999 does not fit 32 bits: the 32-bit reader stops at the largest value instead of
  // wrapping, while the 64-bit reader returns the number itself.
  EXPECT_EQ(xml_integer(e.root(), "d"), INT32_MAX);
  EXPECT_EQ(xml_integer64(e.root(), "d"), 99999999999);
  EXPECT_EQ(xml_integer(e.root(), "missing"), 0);
  EXPECT_EQ(xml_number(e.root(), "f"), 25.0);
  EXPECT_EQ(xml_number(e.root(), "g"), 1.0);  // a comma is no decimal point
  // The last argument counts only when the attribute is missing. A present value other than the
  // exact word "true" is false, so 'True' and '1' give false here even with a default of true.
  EXPECT_TRUE(xml_flag(e.root(), "t", false));
  EXPECT_FALSE(xml_flag(e.root(), "u", true));
  EXPECT_FALSE(xml_flag(e.root(), "v", true));
  EXPECT_TRUE(xml_flag(e.root(), "missing", true));
  EXPECT_FALSE(xml_flag(e.root(), "missing", false));
}

TEST(XmlValues, HexContentIsUpperCaseHexInACdataFirstChild) {
  const struct {
    const char* text;
    bool valid;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"<e><![CDATA[00FF10]]></e>", true, {0x00, 0xFF, 0x10}},
      {"<e><![CDATA[ABC]]></e>", true, {0xAB}},  // an odd last character is ignored
      {"<e><![CDATA[]]></e>", true, {}},
      {"<e><![CDATA[ff]]></e>", false, {}},  // lower case
      {"<e><![CDATA[0G]]></e>", false, {}},
      {"<e><![CDATA[00 FF]]></e>", false, {}},
      {"<e>00FF</e>", false, {}},  // plain text, not CDATA
      {"<e><x/><![CDATA[00]]></e>", false, {}},  // not the first child
      {"<e/>", false, {}},
  };
  for (const auto& c : cases) {
    Xml xml(c.text);
    // The vector starts with two bytes so that the comparison also shows what happens to old
    // content: a good read replaces it rather than appending, and a refused read leaves the vector
    // empty.
    std::vector<uint8_t> bytes{1, 2};
    // For "<e/>" FirstChild() is null, so the reader has to accept a null node and answer false.
    EXPECT_EQ(read_hex_content(xml.root().FirstChild(), bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(XmlSymbols, LineSymbolsReadEveryAttribute) {
  auto simple = symbol_of(
      "<SimpleLineSymbol ScaleDependent='true' Join='2' Cap='1' Type='3' Width='0.75' Color='10,20,30,40'/>");
  SimpleLineSymbol want;
  want.ScaleDependent = true;
  want.Join = 2;
  want.Cap = 1;
  want.Type = 3;
  want.Width = 0.75;
  // 10, 20, 30 and 40 are 0A, 14, 1E and 28 in hex; with the first number lowest they pack to
  // 0x281E140A.
  want.Color = 0x281E140A;
  EXPECT_EQ(stored(simple.get()), stored(&want));

  auto carto = symbol_of(
      "<CartographicLineSymbol Join='1' Cap='2' Width='1.5' Color='1,2,3,4' Offset='-0.5'>"
      "<Template Interval='2' Pattern='3;1;1;1;'/></CartographicLineSymbol>");
  CartographicLineSymbol want_carto;
  want_carto.Join = 1;
  want_carto.Cap = 2;
  want_carto.Width = 1.5;
  want_carto.Color = 0x04030201;
  want_carto.Offset = -0.5;
  want_carto.Interval = 2;
  // Interval and Pattern come from the Template child, the other fields from the symbol element
  // itself. The four numbers of the pattern become two pairs.
  want_carto.Pattern = {{3, 1}, {1, 1}};
  EXPECT_EQ(stored(carto.get()), stored(&want_carto));
}

// The text is split at semicolons, empty pieces are skipped, and the remaining numbers are paired
// in order. In ";;1;;2;" only 1 and 2 remain, which makes one pair; a null text gives no pairs,
// like an empty one.
TEST(XmlSymbols, TemplatePatternsArePairs) {
  using Pairs = std::vector<std::pair<double, double>>;
  EXPECT_EQ(parse_xml_pattern("3;1;1;1;"), (Pairs{{3, 1}, {1, 1}}));
  EXPECT_EQ(parse_xml_pattern("2.5;0.5"), (Pairs{{2.5, 0.5}}));
  EXPECT_EQ(parse_xml_pattern("4;2;7"), (Pairs{{4, 2}}));  // the odd last number is dropped
  EXPECT_EQ(parse_xml_pattern(";;1;;2;"), (Pairs{{1, 2}}));
  EXPECT_EQ(parse_xml_pattern(""), Pairs{});
  EXPECT_EQ(parse_xml_pattern(nullptr), Pairs{});
}

TEST(XmlSymbols, FillsWithBordersAndHatchLines) {
  auto fill = symbol_of(
      "<SimpleFillSymbol ScaleDependent='true' Type='5' Color='255,0,0,255' ColorBack='0,0,0,128'>"
      "<Border><SimpleLineSymbol Width='0.2' Color='0,0,0,255'/></Border></SimpleFillSymbol>");
  SimpleFillSymbol want;
  want.ScaleDependent = true;
  want.SetFillType(5);
  want.Color = 0xFF0000FF;
  // Only the fourth number is set: 128 is 0x80 and lands in the highest byte.
  want.ColorBack = 0x80000000;
  auto border = std::make_unique<SimpleLineSymbol>();
  border->Width = 0.2;
  border->Color = 0xFF000000;
  border->ScaleDependent = true;  // follows the fill
  // The outline is handed over by move, so its fields have to be set before this call; border is
  // null afterwards.
  want.SetOutline(std::move(border));
  EXPECT_EQ(stored(fill.get()), stored(&want));

  // "ScaleDependent" is not read on a line fill.
  auto hatch = symbol_of(
      "<LineFillSymbol ScaleDependent='true' Color='0,255,0,255' Angle='45' Offset='1' Separation='2.5'>"
      "<Border><Unknown/></Border><LineSymbol><SimpleLineSymbol Width='0.1' Color='0,0,255,255'/></LineSymbol>"
      "</LineFillSymbol>");
  // ScaleDependent and the outline are left at their constructed values on purpose: the element's
  // own flag is not read and its border holds no known symbol, so the stored bytes must match a
  // hatch without either.
  LineFillSymbol want_hatch;
  want_hatch.Color = 0xFF00FF00;
  want_hatch.Angle = 45;
  want_hatch.Offset = 1;
  want_hatch.Separation = 2.5;
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Width = 0.1;
  line->Color = 0xFFFF0000;
  want_hatch.SetLine(std::move(line));
  // A null symbol has to stop the test here, because the next checks dereference it.
  ASSERT_NE(hatch, nullptr);
  EXPECT_FALSE(hatch->ScaleDependent);
  EXPECT_EQ(static_cast<FillSymbol*>(hatch.get())->Outline(), nullptr);  // the unknown border is left out
  EXPECT_EQ(stored(hatch.get()), stored(&want_hatch));
}

TEST(XmlSymbols, MarkersReadEveryAttribute) {
  auto simple = symbol_of(
      "<SimpleMarkerSymbol OutlineSize='0.3' Angle='30' Size='4' Outline='true' OffsetX='1' OffsetY='-1' "
      "Color='1,2,3,255' OutlineColor='9,8,7,255' Type='4'/>");
  SimpleMarkerSymbol want;
  want.SetOutlineSize(0.3);
  want.Angle = 30;
  want.Size = 4;
  want.SetOutline(true);
  want.OffsetX = 1;
  want.OffsetY = -1;
  want.Color = 0xFF030201;
  want.SetOutlineColor(0xFF070809);
  want.SetType(4);
  EXPECT_EQ(stored(simple.get()), stored(&want));

  // "Transparent" missing is true; the glyph bytes and the box come through as written.
  auto glyph = symbol_of(
      "<CharacterMarkerRasterSymbol SymbolSize='6' FontColor='0,0,0,255' VAlignment='2' HAlignment='0' "
      "RotationAngle='90' HaloSize='0.5' HaloColor='255,255,255,255' BaseSize='10' BaseWidth='11' BaseHeigh='12' "
      "BgColor='1,1,1,1' BoundingRectMinx='-3' BoundingRectMiny='-4' BoundingRectMaxx='5' BoundingRectMaxy='6'>"
      "<![CDATA[0102030405060708]]></CharacterMarkerRasterSymbol>");
  CharacterMarkerSymbol want_glyph;
  want_glyph.Size = 6;
  want_glyph.Color = 0xFF000000;
  want_glyph.VAlignment = 2;
  want_glyph.HAlignment = 0;
  want_glyph.Angle = 90;
  want_glyph.Transparent = true;
  want_glyph.HaloSize = 0.5;
  want_glyph.HaloColor = 0xFFFFFFFF;
  want_glyph.BaseSize = 10;
  want_glyph.BaseWidth = 11;
  want_glyph.BaseHeigh = 12;
  want_glyph.BgColor = 0x01010101;
  // Two hex digits make one byte, so the sixteen digits of the CDATA give these eight.
  want_glyph.GlyphPath = {1, 2, 3, 4, 5, 6, 7, 8};
  want_glyph.BoundingRectMinx = -3;
  want_glyph.BoundingRectMiny = -4;
  want_glyph.BoundingRectMaxx = 5;
  want_glyph.BoundingRectMaxy = 6;
  EXPECT_EQ(stored(glyph.get()), stored(&want_glyph));
  // An empty CDATA section is valid content of zero bytes, so this glyph does give a symbol,
  // unlike the ones below. The raster and the vector element are both read as a
  // CharacterMarkerSymbol.
  auto vector_form = symbol_of("<CharacterMarkerVectorSymbol Transparent='false'><![CDATA[]]></CharacterMarkerVectorSymbol>");
  ASSERT_NE(vector_form, nullptr);
  EXPECT_FALSE(static_cast<CharacterMarkerSymbol*>(vector_form.get())->Transparent);

  // Glyphs without valid hex content give no symbol at all.
  for (const char* bad : {"<CharacterMarkerVectorSymbol/>", "<CharacterMarkerVectorSymbol>0102</CharacterMarkerVectorSymbol>",
                          "<CharacterMarkerRasterSymbol><![CDATA[0a]]></CharacterMarkerRasterSymbol>"}) {
    // The three texts break the rules of read_hex_content in turn: no child at all, plain text
    // instead of CDATA, and a lower-case digit.
    EXPECT_EQ(symbol_of(bad), nullptr) << bad;
  }
}

TEST(XmlSymbols, BitmapsAreCheckedAgainstTheirBytes) {
  // A 1-bit 10 x 2 picture: rows of 4 bytes.
  auto marker = symbol_of(
      "<PictureMarkerSymbol Size='5' ForegroundColor='255,0,0,255' BackgroundColor='0,0,0,0' "
      "TransparentColor='255,255,255,255'><Bitmap Width='10' Height='2' Format='0'>"
      "<![CDATA[C0400000FF800000]]></Bitmap></PictureMarkerSymbol>");
  ASSERT_NE(marker, nullptr);
  auto* picture = static_cast<PictureMarkerSymbol*>(marker.get());
  // Picture() is dereferenced next, so a symbol that came without its picture must end the test
  // here.
  ASSERT_NE(picture->Picture(), nullptr);
  const Bitmap& b = *picture->Picture();
  EXPECT_EQ(b.width, 10);
  EXPECT_EQ(b.height, 2);
  EXPECT_EQ(b.format, kBitmap1);
  // Ten 1-bit pixels need 2 bytes, padded to 4, and two rows make 8 bytes. The pixels must hold
  // the hex content in the order written, padding included.
  EXPECT_EQ(std::vector<uint8_t>(b.pixels, b.pixels + 8), (std::vector<uint8_t>{0xC0, 0x40, 0, 0, 0xFF, 0x80, 0, 0}));
  // Both palette entries are opaque black although ForegroundColor is red: the foreground goes to
  // the symbol's Color and does not alter the picture's palette.
  EXPECT_EQ(b.palette[0], 0xFF000000u);
  EXPECT_EQ(b.palette[1], 0xFF000000u);
  EXPECT_EQ(picture->Color, 0xFF0000FFu);
  EXPECT_EQ(picture->TransparentColor, 0xFFFFFFFFu);

  // More bytes than the rows need are fine; fewer, negative sizes, unknown formats and
  // pictures over 2^26 pixels give no symbol.
  const struct {
    // The needed size is the padded row times the height. A 1 x 1 picture of format 8 needs 4
    // bytes, so 5 are enough; two pixels of format 7 need 8, so 5 are too few; 0 x 0 needs none.
    // 65536 x 1025 is one row of 65536 above 2^26 pixels.
    const char* bitmap;
    bool reads;
  } cases[] = {
      {"<Bitmap Width='1' Height='1' Format='8'><![CDATA[0102030405]]></Bitmap>", true},
      {"<Bitmap Width='0' Height='0' Format='7'><![CDATA[]]></Bitmap>", true},
      {"<Bitmap Width='2' Height='1' Format='7'><![CDATA[0102030405]]></Bitmap>", false},  // 8 bytes a row
      {"<Bitmap Width='-1' Height='1' Format='8'><![CDATA[01020304]]></Bitmap>", false},
      {"<Bitmap Width='1' Height='-1' Format='8'><![CDATA[01020304]]></Bitmap>", false},
      {"<Bitmap Width='1' Height='1' Format='9'><![CDATA[01020304]]></Bitmap>", false},
      {"<Bitmap Width='65536' Height='1025' Format='0'><![CDATA[00]]></Bitmap>", false},
      {"<Bitmap Width='1' Height='1' Format='8'><![CDATA[0102030g]]></Bitmap>", false},
      {"<Bitmap Width='1' Height='1' Format='8'/>", false},
  };
  for (const auto& c : cases) {
    // The marker and the fill must agree on each case. A bitmap that does not read costs the whole
    // symbol, not just its picture.
    for (const char* kind : {"PictureMarkerSymbol", "PictureFillSymbol"}) {
      const std::string text = std::string("<") + kind + ">" + c.bitmap + "</" + kind + ">";
      EXPECT_EQ(symbol_of(text) != nullptr, c.reads) << text;
    }
  }
  // Without a "Bitmap" element the symbol has no picture.
  auto bare = symbol_of("<PictureFillSymbol BackgroundColor='1,2,3,4'/>");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(static_cast<PictureFillSymbol*>(bare.get())->Source().Picture(), nullptr);
}

TEST(XmlSymbols, PictureFillReadsItsColoursBorderAndPicture) {
  auto fill = symbol_of(
      "<PictureFillSymbol ScaleDependent='true' BackgroundColor='1,2,3,4' ForegroundColor='5,6,7,8' "
      "TransparentColor='9,10,11,12'><Border><SimpleLineSymbol Color='0,0,0,255'/></Border>"
      "<Bitmap Width='1' Height='1' Format='8'><![CDATA[0A0B0C0D]]></Bitmap></PictureFillSymbol>");
  PictureFillSymbol want;
  want.ScaleDependent = true;
  // BackgroundColor becomes the fill's own Color, while the foreground and transparent colours
  // belong to the source that also holds the picture.
  want.Color = 0x04030201;
  want.Source().SetForegroundColor(0x08070605);
  want.Source().SetTransparentColor(0x0C0B0A09);
  auto border = std::make_unique<SimpleLineSymbol>();
  // The border element has no Width, and a missing number reads as 0. It is set here because the
  // expected symbol must not depend on the constructor's width.
  border->Width = 0;
  border->Color = 0xFF000000;
  border->ScaleDependent = true;
  want.SetOutline(std::move(border));
  auto picture = std::make_unique<Bitmap>();
  // The raster has to be allocated before the copy, since that is what gives pixels its memory.
  // One 32-bit pixel fills a 4-byte row exactly, so no padding has to be matched.
  ASSERT_TRUE(sunvex::alloc_raster(picture.get(), 1, 1, kBitmap32));
  const uint8_t pixel[4] = {0x0A, 0x0B, 0x0C, 0x0D};
  std::memcpy(picture->pixels, pixel, 4);
  want.Source().SetPicture(std::move(picture));
  EXPECT_EQ(stored(fill.get()), stored(&want));
}

TEST(XmlSymbols, TextSymbolReadsItsFontAndBackground) {
  // "Transparent" counts on the symbol element, not on "Font".
  auto text = symbol_of(
      "<SimpleTextSymbol ScaleDependent='true' Transparent='false'>"
      "<Font FontFace='DejaVu Sans' Charset='65740' ForegroundColor='1,2,3,255' Style='3' Size='4.5' Angle='15' "
      "BackgroundColor='255,255,255,128' Transparent='true' VAlignment='3' HAlignment='2' HaloSize='0.25'/>"
      "<TextBackground><MarkerTextBackground FitToScale='true'>"
      "<SimpleMarkerSymbol Size='2' Color='0,0,0,255' OutlineColor='0,0,0,0'/></MarkerTextBackground></TextBackground>"
      "</SimpleTextSymbol>");
  TextSymbol want;
  want.ScaleDependent = true;
  want.TextFont.face = str_t(u"DejaVu Sans");
  want.TextFont.charset = 204;  // the low 16 bits of 65740
  want.TextFont.colour = 0xFF030201;
  want.TextFont.style = 3;
  want.Size = 4.5;
  want.TextFont.angle = 15;
  want.TextFont.back_colour = 0x80FFFFFF;
  // The symbol element says false and Font says true; 0 shows that the symbol element decides.
  want.TextFont.transparent = 0;
  want.TextFont.v_align = 3;
  want.TextFont.h_align = 2;
  want.HaloSize = 0.25;
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  // The marker element gives only Size and its two colours. The outline width, the outline flag
  // and the type are set to what missing attributes read as: 0, false and 0.
  marker->SetOutlineSize(0);
  marker->Size = 2;
  marker->SetOutline(false);
  marker->Color = 0xFF000000;
  marker->SetOutlineColor(0);
  marker->SetType(0);
  auto background = std::make_unique<MarkerTextBackground>();
  background->FitToScale = true;
  background->SetSymbol(std::move(marker));
  // Ownership passes inwards out: the marker moves into the background and the background into the
  // text symbol, each after its fields are set.
  want.SetBackground(std::move(background));
  EXPECT_EQ(stored(text.get()), stored(&want));

  auto in_font = symbol_of("<SimpleTextSymbol><Font Transparent='false'/></SimpleTextSymbol>");
  ASSERT_NE(in_font, nullptr);
  // Only Font carries the false here, so the symbol's value stays 1.
  EXPECT_EQ(static_cast<TextSymbol*>(in_font.get())->TextFont.transparent, 1);

  // Without "Font" only the scale dependence is read.
  auto bare = symbol_of("<SimpleTextSymbol ScaleDependent='true' Transparent='false'><TextBackground>"
                        "<MarkerTextBackground><SimpleMarkerSymbol/></MarkerTextBackground></TextBackground>"
                        "</SimpleTextSymbol>");
  // The expected symbol differs from a new one only in ScaleDependent. Without Font, both
  // Transparent='false' and the marker background in the text must leave no trace.
  TextSymbol want_bare;
  want_bare.ScaleDependent = true;
  EXPECT_EQ(stored(bare.get()), stored(&want_bare));
}

TEST(XmlSymbols, MultiLayerSymbolsKeepTheLayersThatRead) {
  auto multi = symbol_of(
      "<MultiLayerFillSymbol ScaleDependent='true'><SimpleFillSymbol Color='1,1,1,1'/><Unknown/>"
      "</MultiLayerFillSymbol>");
  ASSERT_NE(multi, nullptr);
  auto* m = static_cast<MultiLayerSymbol*>(multi.get());
  // The unknown element is skipped without spoiling the symbol or leaving an empty place, so the
  // fill is the only layer, at index 0.
  EXPECT_EQ(m->Count(), 1);
  EXPECT_TRUE(m->ScaleDependent);
  EXPECT_EQ(m->Child(0)->TypeId(), type_ids::kSimpleFillSymbol);

  // Without a layer the scale dependence is not taken.
  auto empty = symbol_of("<MultiLayerLineSymbol ScaleDependent='true'><Unknown/></MultiLayerLineSymbol>");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(static_cast<MultiLayerSymbol*>(empty.get())->Count(), 0);
  // The element says true, but no layer was read, so the flag keeps its false. The symbol itself
  // still exists, with no layers.
  EXPECT_FALSE(empty->ScaleDependent);

  // The kind in the element's name does not restrict the layers: a line and a marker are both kept
  // under either name.
  for (const char* name : {"MultiLayerLineSymbol", "MultiLayerMarkerSymbol"}) {
    auto s = symbol_of(std::string("<") + name + "><SimpleLineSymbol/><SimpleMarkerSymbol/></" + name + ">");
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(static_cast<MultiLayerSymbol*>(s.get())->Count(), 2) << name;
  }
  EXPECT_EQ(symbol_of("<simplelinesymbol/>"), nullptr);  // names are compared exactly
  EXPECT_EQ(read_project_symbol(nullptr), nullptr);
}

// A stack of multi-layer symbols `levels` deep around one line.
std::string nested(int levels) {
  std::string text;
  // The line counts as a level, so there is one wrapper fewer than levels: nested(1) is the bare
  // line, nested(3) is two wrappers around it.
  for (int i = 0; i < levels - 1; ++i) text += "<MultiLayerLineSymbol>";
  text += "<SimpleLineSymbol/>";
  for (int i = 0; i < levels - 1; ++i) text += "</MultiLayerLineSymbol>";
  return text;
}

// Follows only the first child, which is enough for the single chains nested() builds. The
// outermost symbol counts as 1, so two wrappers around a line give 3. A null symbol also gives 1.
int depth_of(Symbol* s) {
  int depth = 1;
  while (s != nullptr && s->TypeId() == type_ids::kMultiLayerSymbol) {
    auto* m = static_cast<MultiLayerSymbol*>(s);
    // A multi-layer symbol without layers is already counted and has no child 0 to go on to, so
    // the walk ends here.
    if (m->Count() == 0) break;
    s = m->Child(0);
    ++depth;
  }
  return depth;
}

TEST(XmlSymbols, SymbolsNestAtMostAsDeepAsStoredOnes) {
  auto deepest = symbol_of(nested(kMaxSymbolNesting));
  EXPECT_EQ(depth_of(deepest.get()), kMaxSymbolNesting);
  // Its stored form reads back.
  MemoryArchive archive;
  write_symbol_ref(deepest.get(), archive);
  // Writing leaves the archive's position behind the symbol; reading has to start again from the
  // beginning.
  archive.Seek(0, 0);
  EXPECT_NE(read_symbol(archive), nullptr);

  // One level more: the innermost symbol is left out.
  auto deeper = symbol_of(nested(kMaxSymbolNesting + 1));
  // The text has kMaxSymbolNesting wrappers and a line. With the line left out, the innermost
  // wrapper is empty and still counts, so the depth is the limit itself and the outer symbols
  // survive.
  EXPECT_EQ(depth_of(deeper.get()), kMaxSymbolNesting);
}

}  // namespace
