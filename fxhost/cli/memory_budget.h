// The most memory a render takes at once, estimated before anything renders
// so that a run too large for --max-memory is refused instead of failing
// part-way.
#pragma once

#include <cstdint>
#include <vector>

#include "fxhost/cli/options.h"
#include "fxhost/cli/sequence.h"

namespace fxhost::cli {

// Bytes a run of `flight` frames at once needs: the images read once (copied
// by every worker when some input is a frame pattern), and per frame in
// flight its worlds at the render's depth (the output, the effect's layer,
// each layer control's image), the images it reads, and what writing takes
// (the image handed to the codec, its buffer, the raw bytes). Frame
// patterns are sized by the largest of their files over `frames`, whatever
// the format.
std::uint64_t RunMemoryNeed(const Inputs& in, const RenderOptions& o,
                            const std::vector<int>& frames, std::uint64_t flight);

}  // namespace fxhost::cli
