// The drawing surface as the core helpers see it: only text measuring. The drawing
// layer's canvases implement it.
#pragma once

class Font;  // defined by the drawing layer

struct SizeF {
  float cx = 0;
  float cy = 0;
};

class Canvas {
 public:
  // The width and height of `length` units of `text` drawn in `font`, in device units.
  virtual void MeasureText(const Font* font, const char16_t* text, int length, SizeF* size) = 0;

 protected:
  ~Canvas() = default;
};

// What drawing code passes around; helpers here read only the canvas.
struct DrawContext {
  Canvas* canvas = nullptr;
  const void* transformation = nullptr;  // the display transformation, owned by the map layer
};

// Something that draws text: a canvas and the font it draws in.
struct TextHolder {
  Canvas* canvas = nullptr;
  const Font* font = nullptr;
};
