/*
 * Derives the symbol colours by arithmetic and tints one shared pin picture with each, so that
 * pictures and colours stay in step index for index.
 */
#include "pushpins/pin_set.h"

#include "core/gis_exception.h"
#include "core/picture_helpers.h"

namespace Pexlor::Pushpins {

Colour pin_colour(int32_t k) {
  // The second modulo lifts negative remainders: -1 gives -1, then 9.
  const int32_t i = ((k % kPinCount) + kPinCount) % kPinCount;
  const uint32_t r = static_cast<uint32_t>(125 * i) % 256, g = static_cast<uint32_t>(225 * i) % 256,
                 b = static_cast<uint32_t>(325 * i) % 256;
  return 0xFF000000u | b << 16 | g << 8 | r;
}

PinSet PinSet::Build() {
  PinSet set;
  const std::unique_ptr<Bitmap> pin = sunvex::load_png_image(kPinPicture);
  for (int32_t k = 0; k < kPinCount; ++k) {
    // Tinting changes the bitmap in place, so each symbol starts from an untouched copy.
    auto picture = std::make_unique<Bitmap>(*pin);
    const Colour c = pin_colour(k);
    sunvex::tint_image(picture.get(), 0xFF000000u, c);
    set.pictures.push_back(std::move(picture));
    set.colours.push_back(c);
  }
  return set;
}

std::vector<const Bitmap*> PinSet::Pictures() const {
  std::vector<const Bitmap*> out;
  for (const auto& p : pictures) out.push_back(p.get());
  return out;
}

}  // namespace Pexlor::Pushpins
