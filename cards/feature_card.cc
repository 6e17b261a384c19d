#include "cards/feature_card.h"

#include <initializer_list>

#include "cards/html_panel.h"
#include "cards/script_host.h"
#include "core/variant.h"
#include "map/feature_layer.h"
#include "platform/sync.h"

namespace Pexlor::Cards {

using sunvex::str_t;

namespace {

str_t build_default_template() {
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
  static const str_t text = build_default_template();
  return text;
}

str_t card_template_of(FeatureLayer* layer) {
  if (layer != nullptr) {
    platform::CriticalSectionLock hold(layer->Lock());
    const PropertySet& properties = layer->Properties();
    if (properties.Has(u"TEMPLATE")) {
      const qzd::qzd_variant_t& value = properties.Get(u"TEMPLATE");
      if (value.type() == qzd::variant_type::kString && !value.Get<str_t>().empty()) return value.Get<str_t>();
    }
  }
  return default_card_template();
}

bool build_feature_card(FeatureLayer* layer, HtmlPanel* panel, MapObject* map, int64_t object_id) {
  ScriptContext context;
  context.map = map;
  context.layer = layer;
  context.object_id = object_id;
  context.attachments = panel;
  str_t output;
  if (!script_eval(card_template_of(layer), context, 1, output)) return false;
  if (panel != nullptr) panel->LoadText(output);
  return true;
}

}  // namespace Pexlor::Cards
