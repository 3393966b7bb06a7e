// The formats besides PNG in a build without OpenImageIO: refused, with the
// line that says so.
#include <string>

#include "fxhost/base/files.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/formats.h"

namespace fxhost {
namespace {

// Built once, during static initialisation, from the names of the formats that BuildHas reports
// missing.
const std::string kPngOnly = "this build of fxhost reads and writes PNG files only (" +
                             MissingFormatNames() + " need the Linux build)";

}  // namespace

bool ReadThroughOiio(const std::string&, Image*, std::string* error) {
  return (*error = kPngOnly, false);
}
bool ConvertColorThroughOiio(float*, std::size_t, bool, std::string* error) {
  return SetError(error, kPngOnly);
}
bool WriteThroughOiio(const std::string&, const char*, const Image&, const EncodeOptions&,
                      std::string* error) {
  *error = kPngOnly;
  return false;
}
// Gives no error message; ProbeImageSize then just reports that it could not probe the file.
bool ProbeThroughOiio(const std::string&, std::int32_t*, std::int32_t*) { return false; }
void PreloadOiio() {}
// Every OpenImageIO entry point refuses with the same line, so callers never need to tell these
// cases apart.
bool OiioAvailable(std::string* error) { return (*error = kPngOnly, false); }
// Nothing is ever loaded here, so there is never a load failure to report.
bool OiioLoadFailed(bool, std::string*) { return false; }

}  // namespace fxhost
