// Previews: images reduced by a whole factor, as a host lends layers when it
// renders at half, third or quarter resolution.
#pragma once

#include <cstdint>

#include "fxhost/images/image.h"

namespace fxhost {

// Reduced sizes: a W x H image becomes ceil(W / n) x ceil(H / n).
inline std::int32_t ReducedExtent(std::int32_t extent, int n) {
  return extent <= 0 ? 0 : std::int32_t((std::int64_t(extent) + n - 1) / n);
}

// The image reduced by n >= 1 with an alpha-weighted box filter: each output
// pixel averages its n x n block (a partial last column or row averages the
// pixels it has). Alpha is the block's mean; colour is averaged
// premultiplied and stored back straight (sum of c x a over sum of a), so
// transparent pixels lend no colour; a block with no alpha keeps the plain
// mean of its colour. 8- and 16-bit samples round to nearest (halves up);
// float images stay float. Any straight image of any bit depth; n == 1 gives
// a copy.
Image BoxDownsample(const Image& image, int n);

}  // namespace fxhost
