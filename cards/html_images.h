// The pictures one HTML document shows, decoded once per document: PNG through our PNG
// reader, JPEG through libjpeg, both into 32-bit pictures. The cache holds at most
// `kHtmlImageBudget` bytes of pixels; a picture beyond what is left stays undecoded (the
// document shows it as missing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/bitmap.h"

inline constexpr size_t kHtmlImageBudget = size_t{64} << 20;

// Decodes JPEG bytes into `bmp` (32-bit, rows bottom-up, opaque); false for bytes that are
// not a JPEG, corrupt, or of more than `max_pixels` pixels.
bool decode_jpeg(const uint8_t* bytes, size_t size, size_t max_pixels, Bitmap* bmp);

class HtmlImageCache {
 public:
  // True once `url` was added (decoded or not).
  bool Known(const std::string& url) const { return pictures_.contains(url); }
  // Decodes `bytes` as the picture of `url`, within what is left of the budget.
  void Add(const std::string& url, std::string_view bytes);
  // The decoded picture of `url`, or null.
  const Bitmap* Find(const std::string& url) const;
  void Clear();
  size_t bytes_used() const { return used_; }

 private:
  std::map<std::string, std::unique_ptr<Bitmap>, std::less<>> pictures_;
  size_t used_ = 0;
};
