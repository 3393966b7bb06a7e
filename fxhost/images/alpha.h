// Premultiplied and straight colour: files may store either, the host's
// worlds hold straight colour.
#pragma once

#include "fxhost/images/image.h"

namespace fxhost {

// Premultiplied to straight, in place. 8- and 16-bit samples:
// round(c × max / a) (halves up), clamped to max; floats: c / a. Pixels with
// zero alpha keep their colour; opaque pixels never change.
void Unpremultiply(Image* image);
// Straight float image to premultiplied (c × a); opaque pixels never change.
void Premultiply(Image* image);

// True when the image has no pixel with zero alpha (a matte that is all
// inside).
bool NoTransparentPixel(const Image& image);

}  // namespace fxhost
