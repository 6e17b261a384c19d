// Blocks for pictures: the pixels of surfaces, canvases and bitmaps.
//
// A picture of a few megabytes is written in full as soon as it is made (filled, then
// drawn), and on virtual machines each first touch of a 4 KiB page is costly (tens of
// microseconds): a 1600 x 900 canvas took about 45 ms to fill the first time. Blocks of
// 2 MiB and more are therefore aligned to 2 MiB and offered to the system for huge pages,
// which it fills 512 times fewer at a time (a zeroed block's tail under three quarters of a
// huge page keeps small pages, so that it holds no unused megabyte). Zeroed blocks from 256 KiB up to that (map
// tiles) are mapped with every page filled in one call; smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A block of at least `bytes` bytes (one byte for 0), released with std::free; null when
// it cannot be had. Its bytes are not cleared.
uint8_t* allocate_pixels(size_t bytes);

// A zero-filled block of at least `bytes` bytes (one byte for 0), released only by
// `release_zeroed_pixels` with the same size; null when it cannot be had. A large block
// is mapped straight from the system, which hands it over cleared.
uint8_t* allocate_zeroed_pixels(size_t bytes);
// The same, but a block from 256 KiB up is only reserved: its pages are filled (and zeroed)
// where they are first written, or all at once by `populate_pixels` on the thread that first
// writes the block.
uint8_t* allocate_unpopulated_pixels(size_t bytes);
void release_zeroed_pixels(uint8_t* block, size_t bytes);
// Fills every page of a block from `allocate_unpopulated_pixels` in one call, where the
// system can; nothing otherwise (the pages then come at their first touch).
void populate_pixels(uint8_t* block, size_t bytes);

}  // namespace platform
