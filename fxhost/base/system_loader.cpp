/*
 * Pulls the name of a missing shared library out of a glibc or musl loader error message, and
 * returns an empty string for a message in neither form.
 */
#include "fxhost/base/system_loader.h"

namespace fxhost {

std::string MissingLibraryOf(const std::string& message) {
  static const std::string kGlibc = ": cannot open shared object file: No such file or directory";
  static const std::string kMusl = "Error loading shared library ";
  if (const std::size_t end = message.find(kGlibc); end != std::string::npos) {
    // "[the module's path: ]NAME: cannot open ..."
    const std::size_t start = message.rfind(": ", end == 0 ? 0 : end - 1);
    // The name runs from just after the last ": " before the glibc suffix, so "a.so: libx.so:
    // cannot open ..." gives "libx.so"; with no earlier ": ", the whole prefix is the name.
    return message.substr(start == std::string::npos ? 0 : start + 2,
                          end - (start == std::string::npos ? 0 : start + 2));
  }
  if (message.rfind(kMusl, 0) == 0) {
    const std::size_t end = message.find(": No such file or directory", kMusl.size());
    if (end != std::string::npos) return message.substr(kMusl.size(), end - kMusl.size());
  }
  return "";
}

}  // namespace fxhost
