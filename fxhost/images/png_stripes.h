// PNG files written straight from a world, their image data compressed in
// horizontal stripes on several threads: each stripe is deflated on its own
// (zlib, raw deflate ending on a flush boundary) and the stripes follow one
// another in one zlib stream whose Adler-32 is combined from theirs, so any
// PNG reader reads the file. Stripes depend on the image's size only, so the
// file's bytes do not depend on how many threads wrote it.
#pragma once

#include <string>

#include "fxhost/base/world.h"

namespace fxhost {

// Writes `world` to `path` as an RGBA PNG: 8 bits from 8-bit worlds, 16
// otherwise (16-bit values onto 0..65535 with rounding, float clamped to
// 0..1). Each row takes the filter whose bytes sum smallest, as libpng and
// libspng choose; level 0 stores rows unfiltered. The stripes run through
// `run`. `level` is zlib's, 0 (stored) to 9. False with *error set (the
// system's reason for a failed write).
bool WritePngStripes(const std::string& path, const HostWorld& world, int level,
                     const BandRunner& run, std::string* error);

}  // namespace fxhost
