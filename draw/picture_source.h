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
  Colour foreground_ = 0;
  Colour transparent_ = 0;
  double scale_x_ = 1.0;
  double scale_y_ = 1.0;
};
