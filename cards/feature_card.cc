/*
 * Turns one feature into the page its panel shows. build_feature_card gets the template from
 * card_template_of, runs it through the script host and loads the output; if the run fails, the
 * reason goes to the log and a fixed notice goes to the panel. The layer's lock is held just while
 * its template property is read and is released before the script starts.
 */
#include "cards/feature_card.h"

#include <initializer_list>
#include <string>

#include "cards/html_panel.h"
#include "cards/script_host.h"
#include "core/variant.h"
#include "map/feature_layer.h"
#include "platform/app_log.h"
#include "platform/sync.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::Cards {

using sunvex::str_t;

namespace {

str_t build_default_template() {
  // Adjacent literals without a comma between them join into one element, so the elements, not the
  // source lines, are the template's lines. In the script, the type test skips fields of other
  // kinds, and the colour follows the type: a Double gets '#050', a Date '#000'.
  static constexpr std::initializer_list<const char16_t*> kLines = {
      u"<style>",
      u".leftcolumn { font-weight:bold; color:#a3a3a3; padding-right:10px; padding-left:4px; "
      u"border-bottom:1px solid #cccccc; }",
      u".rightcolumn { color:#555555; padding-left:10px; padding-right:4px; border-bottom:1px solid #cccccc; }",
      u".leftcolumn_last { font-weight:bold; color:#a3a3a3; padding-right:10px; padding-left:4px; }",
      u".rightcolumn_last { color:#555555; padding-left:10px; padding-right:4px; }",
      u"</style>",
      u"<body style=\"background-image:none; background-color:#ffffff;\">",
      u"<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">",
      u"<% var values = CF.Values;",
      u"for (var field in DB.Tables[CF.Table.Name].Fields) {",
      u"  if (!CFL.IsFieldVisible(field)) continue;",
      u"  var type = field.FieldType;",
      u"  if (type != 'String' && type != 'Integer' && type != 'Double' && type != 'Short' && type != 'Float' &&",
      u"      type != 'OID' && type != 'Date' && type != 'GUID') continue;",
      u"  var colour = type == 'String' ? '#00f' : (type == 'Short' || type == 'Integer' || type == 'OID' ||",
      u"      type == 'Float' || type == 'Double') ? '#050' : '#000';",
      u"  var value = values[field.Name];",
      u"  if (value === undefined || value === null) value = ''; %>",
      u"<tr><td class=\"leftcolumn\"><% echo(escapeHTML(field.AliasName)); %></td>"
      u"<td class=\"rightcolumn\"><span style=\"color:<% echo(colour); %>;\">"
      u"<% echo(isURL(value) || isFileLink(value) ? toURL(value) : escapeHTML(value)); %></span></td></tr>",
      u"<% } %>",
      u"</table>",
      u"</body>",
  };
  str_t text;
  for (const char16_t* line : kLines) {
    text.append(line);
    text.append(u"\r\n");
  }
  return text;
}

}  // namespace

const str_t& default_card_template() {
  // Built on the first call; the language makes other threads wait until it is done. Callers may
  // keep the reference, since the text is not rebuilt.
  static const str_t text = build_default_template();
  return text;
}

str_t card_template_of(FeatureLayer* layer) {
  if (layer != nullptr) {
    // Held until the return value has been made, because `value` refers into the layer's own
    // properties, which must not change while it is read.
    platform::CriticalSectionLock hold(layer->Lock());
    const PropertySet& properties = layer->Properties();
    if (properties.Has(u"TEMPLATE")) {
      const qzd::qzd_variant_t& value = properties.Get(u"TEMPLATE");
      if (value.type() == qzd::variant_type::kString && !value.Get<str_t>().empty()) return value.Get<str_t>();
    }
  }
  return default_card_template();
}

str_t no_card_text() {
  const str_t& translated = UI::translate(u"identify_callout_no_card");
  // Without a translation the English text stands in, so the notice is never blank.
  return translated.empty() ? str_t(u"no card for this feature") : translated;
}

str_t no_card_page() {
  const str_t said = no_card_text();
  std::u16string text;
  // The text lands between tags, so these three characters would otherwise be read as markup: "A &
  // B" becomes "A &amp; B". Quotes need no escape outside an attribute.
  for (char16_t c : said.view()) {
    switch (c) {
      case u'&': text += u"&amp;"; break;
      case u'<': text += u"&lt;"; break;
      case u'>': text += u"&gt;"; break;
      default: text += c;
    }
  }
  return str_t(u"<body style=\"background-color:#ffffff; color:#555555\"><p><i>" + text + u"</i></p></body>");
}

namespace {

void log_card_failure(FeatureLayer* layer, const str_t& error) {
  std::string name = "?";
  if (layer != nullptr) name = sunvex::to_utf8_std_string(layer->GetName());
  // One line: the error text's own line breaks become blanks, and a long text is cut.
  std::string message = sunvex::to_utf8_std_string(error);
  for (char& c : message)
    if (c == '\r' || c == '\n') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  // Also reached when the error held nothing but blanks and line breaks, which the trimming above
  // removes.
  if (message.empty()) message = "the script was stopped";
  constexpr size_t kMaxLogged = 400;
  if (message.size() > kMaxLogged) {
    // The limit counts bytes, and a UTF-8 character may straddle it. Stepping back over
    // continuation bytes drops such a character whole: if it fills bytes 399 and 400, the cut
    // moves to 399. The dots come on top of the limit.
    size_t cut = kMaxLogged;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message = message.substr(0, cut) + "...";
  }
  platform::log_line("card of layer \"" + name + "\" failed: " + message);
}

}  // namespace

bool build_feature_card(FeatureLayer* layer, HtmlPanel* panel, MapObject* map, int64_t object_id) {
  ScriptContext context;
  context.map = map;
  context.layer = layer;
  context.object_id = object_id;
  // The panel doubles as the script's source of attachment text, so there is none when `panel` is
  // null.
  context.attachments = panel;
  str_t output;
  // `output` has two roles: the page when the call succeeds, the error text when it fails. It must
  // not reach the panel before the result is known.
  if (!script_eval(card_template_of(layer), context, 1, output)) {
    // The log says why (the error text carries the template's line); the user sees that
    // this feature has no card rather than an empty panel or another feature's card.
    log_card_failure(layer, output);
    if (panel != nullptr) panel->LoadText(no_card_page());
    return false;
  }
  if (panel != nullptr) panel->LoadText(output);
  return true;
}

}  // namespace Pexlor::Cards
