// Work on a frame in horizontal bands: on the host's threads through its
// multithread suite when it has one, else on threads of the effect's own,
// started for the call. Every band runs exactly once whatever the host
// does (a band no thread claimed runs on the calling thread afterwards), so
// the bytes never depend on the threads.
#pragma once

#include <cstdint>

#include "ofx/ofxapi/ofx_image_effect.h"

namespace ostra::ofx {

// Bands for `rows` rows: at most 32, at least 32 rows each (each band of a
// scatter runs the whole stamp list), as the After Effects effect splits
// its output.
std::int32_t BandCount(std::int32_t rows);

// Calls band(context, i) once for every i in [0, bands) and returns when all
// have returned. `threads` is the host's suite (null: the effect's own).
using BandFunction = void (*)(void* context, std::int32_t i);
void RunBands(const OfxMultiThreadSuiteV1* threads, std::int32_t bands, BandFunction band,
              void* context);

}  // namespace ostra::ofx
