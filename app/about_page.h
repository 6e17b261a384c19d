// The about window's page: who published the map, as one small HTML document built from
// fixed pieces and the map's properties.
//
//   <html>\n<style>...</style><body style="margin:0; background-color:#rrggbb">  <table
//   width="100%" cellpadding="0" cellspacing="0" border="0">\n
//   [the logo row, when the map has a logo]
//   [one row per property whose value is not blank]
//     </table>\n</body>\n</html>\n
//
// A property row is a label cell of class "leftcolumn" (width 0%) and a value cell of class
// "rightcolumn" (width 100%) holding the value on a line of its own; the row at the last
// row index (4 with a creation date, else 3) uses "leftcolumn_last" and "rightcolumn_last"
// (no bottom rule). The web address is a link to itself, the e-mail address a link to
// "mailto:" and the address. Values are written HTML-escaped (link targets as attribute
// values), so map data cannot add markup; plain values appear as they are.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/canvas.h"

class PropertySet;

namespace Pexlor::App {

// Rows of the page: publisher, company, web address, e-mail address, creation date.
inline constexpr int kAboutRows = 5;

// The row label keys and the map properties they show, by row.
inline constexpr const char16_t* kAboutLabelKeys[kAboutRows] = {
    u"about_wnd_publisher", u"about_wnd_company", u"about_wnd_url", u"about_wnd_email", u"about_wnd_creation_date"};
inline constexpr const char16_t* kAboutProperties[kAboutRows] = {u"Publisher", u"Company", u"URL", u"EMail",
                                                                u"CreationDate"};

struct AboutPageColours {
  Colour background = 0;   // the page ("DialogWindowBkg")
  Colour left = 0;         // label text ("DialogFont")
  Colour right = 0;        // value text ("DialogFont")
  Colour bottom_line = 0;  // the rule under each row ("DialogBorder")
};

struct AboutPageInput {
  std::array<std::u16string, kAboutRows> labels;  // each already followed by ": "
  std::array<std::u16string, kAboutRows> values;  // the creation date already formatted
  AboutPageColours colours;
  bool logo = false;
};

// The values of the five rows from the map's properties: texts as stored; the creation
// date as "%d.%m.%Y" only when the flag "AddCreationDate" is true. A missing property, or
// one of another type than its row expects, counts as empty (false for the flag); without
// a property set every value is empty.
std::array<std::u16string, kAboutRows> read_about_values(const PropertySet* properties);

// The page text.
std::u16string build_about_page(const AboutPageInput& input);

// "#rrggbb" of a colour (red in the low byte).
std::u16string html_colour(Colour colour);
// Text escaped for HTML content and for double-quoted attribute values.
std::u16string html_escape(std::u16string_view text);

}  // namespace Pexlor::App
