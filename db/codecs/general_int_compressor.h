// Format: doc/file-format.md, section 'Integer coders'.
// `generalIntCompressor`: how the string and shape coders read a sequence of 32-bit
// integers whatever scheme wrote it. `read_header` reads the scheme's header (empty for a
// number-length model, whose header its owner reads); `read_value` reads the next value.
//
// Implementations: `NumlenCompressor` of db/codecs/numlen_huffman.h and
// `generalStdIntComp` over the base-and-width scheme of db/codecs/int_compressors.h;
// coders that read many values through one of them should call it through its own type, so
// that no value costs a virtual call.
#pragma once

#include <cstdint>

namespace qzd {

class bit_reader_t;

class generalIntCompressor {
 public:
  virtual ~generalIntCompressor() = default;
  virtual void read_header(bit_reader_t& reader) = 0;
  virtual void read_value(bit_reader_t& reader, int32_t* out) = 0;
};

}  // namespace qzd
