// The order in which AGG's scanline rasteriser sorts the cells of one scanline by x.
//
// AGG's own sort moves pointers to the cells and reads a cell's x through its pointer at
// every comparison; the cells of one scanline lie wherever the path put them (the two sides
// of a stroke far apart), so most of those reads miss the cache. This one reads each x once
// into a key (x and the cell's place), sorts the keys and writes the pointers back in their
// order. The sweep sums the cells of one x in whatever order they come, so the coverage, and
// every picture, is the same.
//
// Include this header rather than AGG's rasteriser header (draw/agg_canvas.h does): every
// translation unit that draws through the rasteriser must see the declaration. It is local
// to the library (hidden), so a program that also loads another copy of AGG keeps its own.
#pragma once

#include <agg_rasterizer_scanline_aa.h>  // cell_aa, and the sort it calls

namespace agg {

template <>
__attribute__((visibility("hidden"))) void qsort_cells<cell_aa>(cell_aa** start, unsigned num);

}  // namespace agg
