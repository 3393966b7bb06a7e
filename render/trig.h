// Cosine and sine that give the same bits on every platform: evaluated in
// double precision with our own argument reduction and polynomials (plain
// IEEE operations only, no library call), then rounded to float. The picture
// must not depend on a platform's math library: render farms mix Windows and
// macOS machines, and one pixel of difference between them is a flicker.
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
