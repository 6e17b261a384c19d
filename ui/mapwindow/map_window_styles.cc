/*
 * Fills two style sheets with pens, brushes, fonts, colours and sizes taken from the current skin.
 * Each public builder receives a caller-owned sheet, reads skin entries by name, and writes them
 * through small setters that change the sheet's entries in place; both builders end with one
 * shared block. The sheet holds copies of the skin's values, so a later skin change reaches it
 * only when its builder runs again. Sheet keys and skin keys are separate name spaces: the same
 * word can name different colours on the two sides.
 */
#include "ui/mapwindow/map_window_styles.h"

#include <string>

#include "core/wide_format.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {

using sunvex::str_t;

// Given to `skin_colour` as its second argument for the window, control, selection, tool and GPS
// fills; borders, texts and buttons use the one-argument form.
constexpr uint8_t kTranslucent = 220;

// The skin's size as a number within the key's range (see `skin_size`).
double skin_number(const char16_t* key) { return skin_size(key); }

// Sets style, colour, width, cap, join and dashes together, so building again over a filled sheet
// keeps nothing of these from the earlier pen.
void set_pen(StyleSheet& sheet, const char16_t* key, Colour colour) {
  Pen& pen = sheet.PenAt(str_t(key));
  pen.style = kPenSolid;
  pen.colour = colour;
  pen.width = 1.0f;
  pen.cap = kCapRound;
  pen.join = kJoinRound;
  // A dash pattern left in the entry would otherwise outlive the change to a solid pen.
  pen.dashes.clear();
}

void set_solid(StyleSheet& sheet, const char16_t* key, Colour colour) {
  Brush& brush = sheet.BrushAt(str_t(key));
  brush.style = kBrushSolid;
  brush.colour = colour;
  // Resets the second colour too, so an entry that was a gradient before does not keep its old end
  // colour.
  brush.colour2 = 0xFF000000u;
}

// `from` lands in `colour` and `to` in `colour2`; the text-button callers pass the White colour
// first and the Black one second.
void set_gradient(StyleSheet& sheet, const char16_t* key, Colour from, Colour to) {
  Brush& brush = sheet.BrushAt(str_t(key));
  brush.style = kBrushGradientV;
  brush.colour = from;
  brush.colour2 = to;
}

// A font in the dialog font's colour on a white background, top-left aligned, no halo.
void set_dialog_font(StyleSheet& sheet, const char16_t* key, uint32_t style, float size) {
  Font& font = sheet.FontAt(str_t(key));
  // The colour is not a parameter: every font made here follows the one skin entry, whatever its
  // key.
  font.colour = skin_colour(u"DialogFont");
  font.style = style;
  font.size = size;
  font.halo = 0.0f;
  font.back_colour = 0xFFFFFFFFu;
  font.h_align = 0;
  font.v_align = 0;
}

// What both sheets carry alike: the border, the control background, the dialog button
// colours, the text-button gradients and the picture colours.
void set_shared(StyleSheet& sheet) {
  // The sheet's `Border` colour comes from the skin's `DialogBorder`, while `PenNormal` in the
  // element sheet uses the skin's own `Border`, so that sheet carries both.
  sheet.ColorAt(str_t(u"Border")) = skin_colour(u"DialogBorder");
  sheet.ColorAt(str_t(u"ControlBkg")) = skin_colour(u"DialogWindowBkg", kTranslucent);
  // Each row is the sheet key, then the skin key. The sheet colour `ButtonBlack` is thus the
  // skin's `DialogButtonBlack`, not the skin's `ButtonBlack` that `PenButtonNormal` is drawn with.
  static const char16_t* const kButtons[][2] = {
      {u"ButtonBlack", u"DialogButtonBlack"},
      {u"ButtonWhite", u"DialogButtonWhite"},
      {u"ButtonHoverBlack", u"DialogButtonHoverBlack"},
      {u"ButtonHoverWhite", u"DialogButtonHoverWhite"},
      {u"ButtonPressedBlack", u"DialogButtonPressedBlack"},
      {u"ButtonPressedWhite", u"DialogButtonPressedWhite"},
  };
  for (const auto& b : kButtons) sheet.ColorAt(str_t(b[0])) = skin_colour(b[1]);
  set_gradient(sheet, u"TextButtonNormalBrush", skin_colour(u"DialogTextButtonWhite"),
               skin_colour(u"DialogTextButtonBlack"));
  set_gradient(sheet, u"TextButtonHoverBrush", skin_colour(u"DialogTextButtonHoverWhite"),
               skin_colour(u"DialogTextButtonHoverBlack"));
  set_gradient(sheet, u"TextButtonPressedBrush", skin_colour(u"DialogTextButtonPressedWhite"),
               skin_colour(u"DialogTextButtonPressedBlack"));
  // Unlike the buttons above, the picture colours have the same key in the sheet and in the skin.
  for (const char16_t* key : {u"PictureBlack", u"PictureWhite", u"PictureHoverBlack", u"PictureHoverWhite",
                              u"PicturePressedBlack", u"PicturePressedWhite"})
    sheet.ColorAt(str_t(key)) = skin_colour(key);
}

}  // namespace

void BuildWindowStyles(StyleSheet& sheet) {
  set_dialog_font(sheet, u"IdentifyCalloutHeaderFont", kFontBold, 13.0f);
  set_dialog_font(sheet, u"IdentifyCalloutButtonFont", 0, 12.0f);
  // The cast drops the fraction: a skin value of 17.6 gives a width of 17.
  sheet.SizeAt(str_t(u"ScrollBarWidth")) = static_cast<int32_t>(skin_number(u"ScrollBarWidth"));
  set_shared(sheet);
}

void BuildElementStyles(StyleSheet& sheet) {
  const Colour border = skin_colour(u"Border");
  const Colour window_bkg = skin_colour(u"WindowBkg", kTranslucent);
  const Colour button_black = skin_colour(u"ButtonBlack");
  const Colour button_white = skin_colour(u"ButtonWhite");
  const Colour hover_black = skin_colour(u"ButtonHoverBlack");
  const Colour hover_white = skin_colour(u"ButtonHoverWhite");
  const Colour pressed_black = skin_colour(u"ButtonPressedBlack");
  const Colour pressed_white = skin_colour(u"ButtonPressedWhite");
  const Colour disabled_black = skin_colour(u"ButtonDisabledBlack");
  const Colour disabled_white = skin_colour(u"ButtonDisabledWhite");
  const Colour text_button_black = skin_colour(u"TextButtonBlack");
  const Colour text_button_hover = skin_colour(u"TextButtonHoverBlack");
  const Colour text_button_pressed = skin_colour(u"TextButtonPressedBlack");
  const Colour active_black = skin_colour(u"ActiveElementBlack");
  const Colour active_white = skin_colour(u"ActiveElementWhite");
  const Colour selection_border = skin_colour(u"ListSelectionBorder");
  const Colour selection_bkg = skin_colour(u"ListSelectionBkg", kTranslucent);
  const Colour tool = skin_colour(u"ToolBkgColor", kTranslucent);
  const Colour tool_pressed = skin_colour(u"ToolBkgPressedColor", kTranslucent);
  const Colour tool_hover = skin_colour(u"ToolBkgHoverColor", kTranslucent);
  const Colour gps_red = skin_colour(u"GPSRedColor", kTranslucent);
  const Colour gps_green = skin_colour(u"GPSGreenColor", kTranslucent);
  const Colour gps_yellow = skin_colour(u"GPSYellowColor", kTranslucent);
  const Colour text = skin_colour(u"Text");
  const Colour text_halo = skin_colour(u"TextHalo");

  set_pen(sheet, u"PenNormal", border);
  set_solid(sheet, u"BrushNormal", window_bkg);
  set_pen(sheet, u"PenButtonNormal", button_black);
  set_solid(sheet, u"BrushButtonNormal", button_white);
  set_pen(sheet, u"PenHover", hover_black);
  set_solid(sheet, u"BrushHover", hover_white);
  set_pen(sheet, u"PenPressed", pressed_black);
  set_solid(sheet, u"BrushPressed", pressed_white);
  set_pen(sheet, u"PenDisabled", disabled_black);
  set_solid(sheet, u"BrushDisabled", disabled_white);
  // The tab brushes borrow the text-button colours: the selected tab takes the hover colour and
  // the hovered tab the pressed one, so changing those skin entries recolours the tabs as well.
  set_solid(sheet, u"UnselectedTabBkg", text_button_black);
  set_solid(sheet, u"SelectedTabBkg", text_button_hover);
  set_solid(sheet, u"HoverTabBkg", text_button_pressed);
  set_solid(sheet, u"ActiveElementBlack", active_black);
  set_solid(sheet, u"ActiveElementWhite", active_white);

  // The two text fonts start at 12 with no halo; the skin's sizes then replace both.
  const struct {
    // `key` names the font in the sheet; `size` and `halo` name numbers in the skin.
    const char16_t* key;
    const char16_t* size;
    const char16_t* halo;
  } kTextFonts[] = {{u"UpperPanelFont", u"UpperPanelFontSize", u"UpperPanelHaloSize"},
                    {u"LeftWindowFont", u"LeftWindowFontSize", u"LeftWindowHaloSize"}};
  // Style and alignment are not touched here, unlike in `set_dialog_font`, so these two fonts keep
  // whatever the sheet's entry already holds for them.
  for (const auto& f : kTextFonts) {
    Font& font = sheet.FontAt(str_t(f.key));
    font.size = 12.0f;
    font.halo = 0.0f;
    font.colour = text;
    // The back colour is the skin's `TextHalo`, where the dialog fonts use plain white.
    font.back_colour = text_halo;
    font.size = static_cast<float>(skin_number(f.size));
    font.halo = static_cast<float>(skin_number(f.halo));
  }

  set_pen(sheet, u"ListSelectionBorder", selection_border);
  set_solid(sheet, u"ListSelectionBkg", selection_bkg);
  set_solid(sheet, u"ToolBkg", tool);
  set_solid(sheet, u"ToolBkgPressed", tool_pressed);
  set_solid(sheet, u"ToolBkgHover", tool_hover);
  // Despite their names these are brushes, to be looked up with `BrushAt`; nothing here writes a
  // `ColorAt` entry under these keys.
  set_solid(sheet, u"GPSRedColor", gps_red);
  set_solid(sheet, u"GPSGreenColor", gps_green);
  set_solid(sheet, u"GPSYellowColor", gps_yellow);
  // These two take fixed sizes and the `DialogFont` colour, so the skin's `Text` colour and its
  // font sizes do not affect them.
  set_dialog_font(sheet, u"ButtonFont", 0, 16.0f);
  set_dialog_font(sheet, u"TextFont", 0, 14.0f);
  set_shared(sheet);
}

}  // namespace Pexlor::UI
