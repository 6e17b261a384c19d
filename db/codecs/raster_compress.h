// Compressing raster values on their way into a raster column: raw samples become a tile
// stream (db/codecs/rate_allocation.h, at 0.1 byte per sample) and a raw mask its bilevel
// code, whenever that is possible and shorter.
#pragma once

#include "db/tree/value_handle.h"

namespace qzd {

class arena_t;

// Copies `source` into `destination` (whose own data is released first), coding raw
// samples (w6 = 0) as a tile stream (w6 = 2) and a raw mask as its bilevel code on the way.
// Samples stay raw when the tile cannot be coded: not square, a side that is not a power
// of two, more channels or a depth than the decoder holds, or fewer sample bytes than the
// words describe. The copy lives in the arena when it is at most 128 bytes and an arena
// is given, else on the engine heap (owned). A source without data leaves the destination
// as it was. A mask byte other than 0 and 255 raises "only BlackWhite mode is availibale".
void raster_handle_compress(raster_handle_t& destination, const raster_handle_t& source, arena_t* arena);

}  // namespace qzd
