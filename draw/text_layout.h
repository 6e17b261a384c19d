// Shared pieces of text placement: the sine table the raster canvases and the label engine
// read for whole degrees.
#pragma once

#include <cstdint>

// 360 entries: entry d = round(sin(d degrees) x 10000).
const int32_t* sine_table();

// Sine and cosine x 10000 of an angle truncated to whole degrees. Angles of any size are
// first brought into 0..359, so the table is never read outside its entries.
int32_t sine_of(double degrees);
int32_t cosine_of(double degrees);
