// `PinSet`: the ten pushpin symbols. Symbol k (0-9) has the colour red = 125k mod 256,
// green = 225k mod 256, blue = 325k mod 256 (opaque; red in the low byte), and a picture:
// the 28 x 28 pin of PNG resource 255 (greyscale with alpha) tinted between opaque black
// and that colour, each of a pixel's red, green and blue v becoming v x c / 255. Symbol 8,
// the red pin (232, 8, 40), is the default for a new pushpin.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"

namespace Pexlor::Pushpins {

inline constexpr int32_t kPinCount = 10;
inline constexpr int32_t kDefaultPin = 8;
inline constexpr uint32_t kPinPicture = 255;

// The colour of symbol k (k taken modulo 10 into 0-9).
Colour pin_colour(int32_t k);

struct PinSet {
  std::vector<std::unique_ptr<Bitmap>> pictures;  // index = symbol number
  std::vector<Colour> colours;                    // the label colours

  // Builds the ten pictures from PNG 255 (throws "Can't load resource" without it).
  static PinSet Build();
  // The pictures as plain pointers (the pin list and the chooser read them).
  std::vector<const Bitmap*> Pictures() const;
};

}  // namespace Pexlor::Pushpins
