// The skin: the process-wide table of named colours and sizes every window, widget and
// overlay element takes its look from, and the start-up step that fills it.
//
// The table is read once, by `load_skin` at start-up, from "skin.xml" beside the program or,
// when there is no such file, from the built-in skin (XML resource 129). A skin text is an
// XML document; two sections are read from it, the first element named "colors" and then
// the first element named "sizes" (each searched for anywhere in the tree, depth first).
// Every element child of a section is one entry: its name is the key and the value of its
// first attribute, whatever that attribute is called, is the value. The first entry of a
// key stands, so "colors" wins over "sizes". Colours are six hexadecimal digits (red, green,
// blue), sizes decimal numbers:
//
//   <skin name="Blue skin">
//     <colors> <DialogBorder color="A1C0D9"/> <OddFont color="101040" color1="66594E"/> </colors>
//     <sizes> <ScrollBarWidth size="9"/> </sizes>
//   </skin>
//
// The built-in skin names every key the windows use. A skin.xml is checked against it: a
// colour key it lacks or whose value is no colour (three fields of hexadecimal digits), and a
// size key it lacks, whose value is no number or lies outside the key's range
// (`skin_size_keys`), is listed in the load report and takes the built-in skin's value.
// A skin.xml that is empty, does not parse or nests deeper than 256 elements, is not a
// regular file or is larger than `kMaxSkinFileBytes` is reported and the built-in skin used
// instead; the file is opened without blocking, so a FIFO at its path cannot hold the start.
//
// `load_skin` also makes the other process-wide objects every window needs first: the
// screen display transform `ui_display_transform`, the defaults of `AppSettings` and the
// language table, whose languages it loads last. It is called explicitly at start-up (and by
// tests), on the user-interface thread; the table has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/str.h"
#include "ui/toolkit/ui_allocator.h"

class DisplayTransform;
class TiXmlDocument;

namespace Pexlor::UI {

using Skin = std::map<sunvex::str_t, sunvex::str_t, std::less<sunvex::str_t>,
                      ui_allocator<std::pair<const sunvex::str_t, sunvex::str_t>>>;

// The process-wide table.
Skin& skin();

// The value text of a key. An absent key is inserted with an empty value, so that
// `skin_has_value` answers true for it afterwards.
sunvex::str_t skin_value(const sunvex::str_t& key);
// True when the table holds the key; inserts nothing.
bool skin_has_value(const sunvex::str_t& key);

// Reads up to three fields of at most two hexadecimal digits (either case; blanks before
// each field are skipped) as red, green and blue and returns
// red | green << 8 | blue << 16 | alpha << 24. Fields the text does not supply are 0:
// an empty or malformed text gives black with the given alpha.
uint32_t parse_skin_color(const sunvex::str_t& text, uint8_t alpha = 255);
// The colour the skin gives `key`, with `alpha` (black when it gives none).
inline uint32_t skin_colour(const char16_t* key, uint8_t alpha = 255) {
  return parse_skin_color(skin_value(sunvex::str_t(key)), alpha);
}

// A size text as a number: its leading decimal number, truncated to an integer; 0 for an
// empty text or one that does not start with a number.
int32_t parse_skin_size(const sunvex::str_t& text);

// True when a colour text is three fields of one or two hexadecimal digits (blanks before
// each field and at the end allowed): what `parse_skin_color` reads whole.
bool valid_skin_color(const sunvex::str_t& text);

// A size key of the skin and the values a window can use for it.
struct SkinSizeRange {
  const char16_t* key;
  double min;
  double max;
};
// Every size key the windows read, with its range.
const std::vector<SkinSizeRange>& skin_size_keys();

// The one reader of the skin's sizes: the key's value as a number within its range (keys
// not in `skin_size_keys` take 0 to 1000). An absent, empty, garbled or out-of-range value
// gives the built-in skin's value, and where that is unusable too, the range's low end
// clamped to 0. Inserts nothing into the table.
double skin_size(std::u16string_view key);

// The folder of the program's file, a '/' and `name`. Throws
// Pexlor::UserMessageException("Cannot get module path") when the program's path cannot be
// read.
sunvex::str_t path_beside_program(const sunvex::str_t& name);

// Adds the entries of the section named `section` of a parsed skin document to the table
// (keys already there are kept). A missing section adds nothing.
void load_skin_section(const TiXmlDocument& doc, const char* section);

// Where the skin came from.
enum class SkinSource {
  kFile,     // skin.xml
  kBuiltIn,  // resource 129
  kNone,     // neither could be read: the table is empty
};

struct SkinProblem {
  sunvex::str_t where;    // the file's path, or "built-in skin"
  sunvex::str_t message;  // "Cannot get module path", "Can't deserialize object. XML is currupted",
                          // "<key>: missing colour; the built-in skin's value is used", ...
  sunvex::str_t key;      // the skin key at fault; empty for a problem of the whole file
};

// The largest skin.xml read.
inline constexpr size_t kMaxSkinFileBytes = 4 * 1024 * 1024;

struct SkinLoadReport {
  SkinSource source = SkinSource::kNone;
  std::vector<SkinProblem> problems;  // for the start-up to show; empty when all went well
};

// The start-up step. In this order: creates the empty table, `ui_display_transform` (empty
// device rectangle, units code 7, DPI 0, scale 1), the defaults of `AppSettings` and an empty
// language table; reads the skin from `skin_file` (empty: "skin.xml" beside the program) or
// the built-in skin; gives `ui_display_transform` the screen's DPI; loads the languages and
// selects the stored one (`init_languages`). Calling it again starts everything afresh.
SkinLoadReport load_skin(const std::string& skin_file = {});

// Replaces the table's contents with the sections of one skin text (what `load_skin` does
// with the text it found). False, leaving the table empty, when the text does not parse.
bool load_skin_text(std::string_view xml);

// The process-wide display transform for drawing on screen (not for the map); made by
// `load_skin` (before that, one with 96 DPI).
DisplayTransform& ui_display_transform();

// The screen's horizontal resolution in dots per inch, as the window layer reports it.
double ui_screen_dpi();

}  // namespace Pexlor::UI
