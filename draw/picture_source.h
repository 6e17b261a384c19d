// `PictureSource`: a picture with its colour rules and scale, as picture fills and picture
// lines hold it. Preparing it derives a 32-bit picture (kept until a setter drops it):
//   1-bit source    palette [0] := the owner's colour, [1] := `ForegroundColor`, converted to
//                   32 bits; `TransparentColor` is reset to 0
//   32-bit source   used as it is (and changed in place by the transparency rule)
//   other formats   converted to 32 bits
// then pixels of `TransparentColor`'s RGB (while its alpha is not 0) become `ForegroundColor`,
// or turn transparent when `ForegroundColor`'s alpha is 0; last, a scale that differs from 1
// by 0.00001 or more scales the picture.
//
// Stored form, chunk version 1: bool has picture; Bitmap chunk (only when has picture);
// u32 ForegroundColor; u32 TransparentColor; f64 ScaleX; f64 ScaleY.
#pragma once

#include <cstdint>
#include <memory>

#include "core/bitmap.h"
#include "core/canvas.h"

class Archive;

// Pictures that symbols decode or scale for drawing (32-bit copies of palette pictures,
// scaled fill patterns, rendered glyphs) count against one process-wide byte budget, and
// none may have more than `kMaxSymbolPicturePixels` pixels. Stored pictures are bounded by
// the map's own bytes, but a 1-bit picture decodes to 32 times its size and a stored scale
// multiplies that again, so a few hundred bytes of symbol could otherwise ask for
// gigabytes. A picture that does not fit is not made, and its symbol draws without it.
inline constexpr int64_t kMaxSymbolPicturePixels = int64_t{1} << 22;  // 16 MB at 32 bits
inline constexpr uint64_t kSymbolPictureBudgetBytes = uint64_t{256} << 20;

// The bytes one prepared picture holds of the budget; given back when it is released,
// reassigned or destroyed.
class PictureCharge {
 public:
  PictureCharge() = default;
  ~PictureCharge() { Release(); }
  PictureCharge(PictureCharge&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  PictureCharge& operator=(PictureCharge&& other) noexcept;
  PictureCharge(const PictureCharge&) = delete;
  PictureCharge& operator=(const PictureCharge&) = delete;

  // Takes the bytes of a 32-bit picture of `width` x `height` pixels in place of what the
  // charge held. False, holding nothing, when the size is not a number, above
  // `kMaxSymbolPicturePixels`, or more than the budget has left.
  bool Take(double width, double height);
  void Release();
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// Bytes of the budget in use by all prepared symbol pictures of the process.
uint64_t symbol_picture_bytes_in_use();

// A new 32-bit copy of any picture (owned by the caller), or null when the memory cannot be had.
Bitmap* picture_to_32(const Bitmap& source);
// Pixels of a 32-bit picture whose red, green and blue are those of `transparent` become
// `replacement` (all four bytes), or only lose their alpha when `replacement`'s alpha is 0.
void replace_transparent_colour(Bitmap& picture, Colour transparent, Colour replacement);

class PictureSource {
 public:
  PictureSource() = default;
  PictureSource(const PictureSource&) = delete;
  PictureSource& operator=(const PictureSource&) = delete;
  ~PictureSource() { DropPrepared(); }

  const Bitmap* Picture() const { return picture_.get(); }
  // Replaces the source picture (owned); drops the prepared one.
  void SetPicture(std::unique_ptr<Bitmap> picture);
  Colour ForegroundColor() const { return foreground_; }
  Colour TransparentColor() const { return transparent_; }
  double ScaleX() const { return scale_x_; }
  double ScaleY() const { return scale_y_; }
  // Each setter drops the prepared picture, so the next `Prepare` rebuilds it.
  void SetForegroundColor(Colour c);
  void SetTransparentColor(Colour c);
  void SetScaleX(double s);
  void SetScaleY(double s);

  // The prepared picture for an owner whose colour (of bit 0 of 1-bit pictures) is
  // `colour`; null without a source picture.
  const Bitmap* Prepare(Colour colour);
  const Bitmap* Prepared() const { return prepared_; }

  void Write(Archive& archive) const;
  void Read(Archive& archive);
  // The fields that picture fills of versions 1 and 2 store directly: bool has picture and
  // the Bitmap chunk, u32 ForegroundColor, u32 TransparentColor, and with `with_scale`
  // f64 ScaleX and f64 ScaleY.
  void ReadFields(Archive& archive, bool with_scale);

 private:
  void WriteFields(Archive& archive) const;
  void DropPrepared();

  std::unique_ptr<Bitmap> picture_;
  Bitmap* prepared_ = nullptr;  // owned unless it is the source itself
  PictureCharge charge_;        // what an owned prepared picture holds of the budget
  Colour foreground_ = 0;
  Colour transparent_ = 0;
  double scale_x_ = 1.0;
  double scale_y_ = 1.0;
};
