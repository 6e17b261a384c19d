/*
 * Turns a map's property set into five display strings and writes those, with labels and colours,
 * into one HTML text. read_about_values does the first step and gives empty text for whatever it
 * cannot use; build_about_page does the second and drops blank rows, so a missing property needs
 * no error path. The two steps are tied by the row index alone: a row number must mean the same in
 * the labels, the values and the key tables.
 */
#include "app/about_page.h"

#include <cstdio>
#include <ctime>

#include "core/datetime.h"
#include "core/property_set.h"
#include "core/variant.h"

namespace Pexlor::App {

namespace {

bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Empty text counts as blank too, since the loop then finds nothing to object to.
bool blank_text(std::u16string_view text) {
  for (const char16_t c : text)
    if (!blank(c)) return false;
  return true;
}

std::u16string ascii(const char* text) {
  std::u16string out;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended where char is
  // signed.
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

const qzd::qzd_variant_t* find(const PropertySet* properties, const char16_t* name) {
  // Has is asked first, so Get runs only for a name that is present.
  if (properties == nullptr || !properties->Has(name)) return nullptr;
  return &properties->Get(name);
}

std::u16string text_of(const PropertySet* properties, const char16_t* name) {
  const qzd::qzd_variant_t* v = find(properties, name);
  if (v == nullptr || v->type() != qzd::variant_type::kString) return {};
  return std::u16string(v->Get<sunvex::str_t>().view());
}

std::u16string date_text(const sunvex::datetime_t& date) {
  std::tm tm{};
  date.to_tm(&tm);
  char buffer[64] = {};
  // A return of 0 means the text did not fit and the buffer is not usable, so the date becomes
  // empty and its row vanishes. 5 March 2021 gives "05.03.2021".
  if (std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &tm) == 0) return {};
  return ascii(buffer);
}

}  // namespace

std::u16string html_colour(Colour colour) {
  // Seven characters and the terminating zero fill the buffer exactly.
  char buffer[8];
  // Red is taken from the low byte, so 0x00336699 gives "#996633"; the top byte is ignored.
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", colour & 0xFFu, (colour >> 8) & 0xFFu, (colour >> 16) & 0xFFu);
  return ascii(buffer);
}

std::u16string html_escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    // Each input character is looked at once and the replacements go to a separate string, so an
    // ampersand written here is not escaped again.
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::array<std::u16string, kAboutRows> read_about_values(const PropertySet* properties) {
  std::array<std::u16string, kAboutRows> values;
  for (int i = 0; i < 4; ++i) values[static_cast<size_t>(i)] = text_of(properties, kAboutProperties[i]);
  const qzd::qzd_variant_t* flag = find(properties, u"AddCreationDate");
  // The flag counts only as a non-zero 16-bit integer; stored as another type, it leaves the date
  // out.
  const bool add_date = flag != nullptr && flag->type() == qzd::variant_type::kInt16 && flag->Get<int16_t>() != 0;
  const qzd::qzd_variant_t* date = find(properties, u"CreationDate");
  if (add_date && date != nullptr && date->type() == qzd::variant_type::kDateTime)
    values[4] = date_text(date->Get<sunvex::datetime_t>());
  return values;
}

std::u16string build_about_page(const AboutPageInput& in) {
  const std::u16string left = html_colour(in.colours.left), right = html_colour(in.colours.right),
                       line = html_colour(in.colours.bottom_line);
  std::u16string page = u"<html>\n";
  // The two "_last" classes repeat the normal ones without border-bottom; a change to colour or
  // padding has to be made in both.
  page += u"<style>.leftcolumn{font-weight:bold;color:" + left +
          u";padding-right:10px;padding-left:4px;border-bottom:1px solid " + line +
          u";}.rightcolumn{color:" + right + u";padding-left:10px;padding-right:4px;border-bottom:1px solid " + line +
          u";}.leftcolumn_last{font-weight:bold;color:" + left +
          u";padding-right:10px;padding-left:4px;}.rightcolumn_last{color:" + right +
          u";padding-left:10px;padding-right:4px;}</style>";
  page += u"<body style=\"margin:0; background-color:" + html_colour(in.colours.background) + u"\">";
  page += u"  <table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
  if (in.logo) {
    page += u"    <tr>\n";
    page += u"      <td colspan=\"2\" style=\"text-align: center\">\n";
    // AboutWnd::ProvideLogo compares this address exactly, so the two must change together.
    page += u"        <img src=\"logo\" />\n";
    page += u"      </td>\n";
    page += u"    </tr>\n";
  }
  // Depends on the date alone: without one, row 3 is the last even if its value is blank and gets
  // skipped.
  const int last = in.values[4].empty() ? 3 : 4;
  for (int i = 0; i <= last; ++i) {
    const std::u16string& value = in.values[static_cast<size_t>(i)];
    if (blank_text(value)) continue;
    const std::u16string suffix = i == last ? u"_last" : u"";
    page += u"    <tr>\n";
    page += u"      <td class=\"leftcolumn" + suffix + u"\" width=\"0%\">" +
            html_escape(in.labels[static_cast<size_t>(i)]) + u"</td>\n";
    page += u"      <td class=\"rightcolumn" + suffix + u"\" width=\"100%\">\n";
    const std::u16string shown = html_escape(value);
    // Rows 2 and 3 are "URL" and "EMail" in kAboutProperties; reordering that table means changing
    // these numbers.
    if (i == 2)
      page += u"        <a href=\"" + shown + u"\">" + shown + u"</a>\n";
    else if (i == 3)
      page += u"        <a href=\"mailto:" + shown + u"\">" + shown + u"</a>\n";
    else
      page += u"        " + shown + u"\n";
    page += u"      </td>\n";
    page += u"    </tr>\n";
  }
  page += u"  </table>\n";
  page += u"</body>\n";
  page += u"</html>\n";
  return page;
}

}  // namespace Pexlor::App
