// Cosine and sine that give the same bits on every platform: evaluated in
// double precision with our own argument reduction and polynomials, then
// rounded to float. Only operations IEEE 754 defines to the bit take part
// (+, -, *, comparisons, rounding to a whole number), never a platform's cos
// or sin: render farms mix Windows and macOS machines, and one pixel of
// difference between them is a flicker.
//
// That holds for angles under 1e5 radians in magnitude (some 5.7 million
// degrees), far beyond any the effect produces: its controls keep every
// angle within a turn either side. NaN, infinities and larger angles fall
// back to the math library's cos and sin. NaN and infinities give NaN on
// every platform, and the renderer draws the same for any NaN whatever its
// bits; larger finite angles may differ between platforms in the last bit.
#pragma once

namespace ostra {

struct CosSin {
  float cos;
  float sin;
};

// cos and sin of an angle given in radians (single precision).
CosSin CosSinOf(float radians);

// Degrees to radians exactly as the renderer does it: multiply by pi (the
// float 3.1415927) first, then divide by 180, in single precision.
inline float DegToRad(float degrees) { return degrees * 3.1415927f / 180.0f; }

}  // namespace ostra
