// ReadThroughOiio and WriteThroughOiio through the fxhost_oiio module (fxhost/oiio/),
// loaded on first use from the directory of the running executable.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fxhost/base/crash_guard.h"
#include "fxhost/base/files.h"
#include "fxhost/base/system_loader.h"
#include "fxhost/images/codecs.h"
#include "fxhost/images/oiio_module.h"

namespace fxhost {
namespace {

using ReadFn = bool (*)(const std::string&, std::uint64_t, const std::string&, Image*,
                        std::string*);
using WriteFn = bool (*)(const std::string&, const char*, const Image&, const EncodeOptions&,
                         std::string*);
using ConvertFn = bool (*)(float*, std::size_t, bool, std::string*);

using ProbeFn = bool (*)(const std::string&, std::int32_t*, std::int32_t*);

// The module's resolved entry points. If dlopen fails they all stay null and `error` says why.
struct Module {
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  ProbeFn probe = nullptr;
  ConvertFn convert = nullptr;
  std::string error;
};

// The module beside the running executable.
std::string ModulePath() {
  char self[PATH_MAX];
  // readlink does not add a terminating NUL, so its length n builds the string. On failure n is
  // -1, and the current directory is used instead.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::filesystem::path dir =
      n > 0 ? std::filesystem::path(std::string(self, std::size_t(n))).parent_path()
            : std::filesystem::path(".");
  return (dir / oiio_module::kFileName).string();
}

// Lets OiioLoadFailed ask whether loading is done without waiting on call_once.
std::atomic<bool> g_loaded{false};  // Load() has finished, well or not

const Module& Load() {
  static Module m;
  static std::once_flag once;
  // The module is opened only once. Concurrent callers wait for it to finish, and a failed load
  // keeps its error for the whole process without a retry.
  std::call_once(once, [] {
    const std::string path = ModulePath();
    // RTLD_NOW resolves every symbol at this point, so missing dependencies fail here, not partway
    // through a write. RTLD_LOCAL keeps OpenImageIO's symbols out of the global namespace.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      const std::string why = e ? e : "?";
      // Copied without the OpenImageIO it was built with, most often.
      const std::string library = MissingLibraryOf(why);
      m.error = library.empty() ? "cannot load EXR/TIFF/JPEG support (" + path + "): " + why
                                : path + " needs " + library + ", which this system does not have";
      return;
    }
    m.read = reinterpret_cast<oiio_module::ReadFn>(dlsym(h, oiio_module::kRead));
    m.write = reinterpret_cast<oiio_module::WriteFn>(dlsym(h, oiio_module::kWrite));
    m.probe = reinterpret_cast<oiio_module::ProbeFn>(dlsym(h, oiio_module::kProbe));
    m.convert = reinterpret_cast<oiio_module::ConvertColorFn>(dlsym(h, oiio_module::kConvertColor));
    if (!m.read || !m.write || !m.probe || !m.convert)
      m.error = path + " is not fxhost's OpenImageIO module";
  });
  // Set by every caller, but only after call_once has returned, so a true value always means m is
  // complete.
  g_loaded = true;
  return m;
}

}  // namespace

bool ReadThroughOiio(const std::string& path, Image* image, std::string* error) {
  const Module& m = Load();
  if (!m.read) return SetError(error, m.error);
  // Sends the memory limit along, so the module can refuse an oversized file before it allocates.
  return m.read(path, MemoryLimit(), MemoryLimitName(), image, error);
}

bool WriteThroughOiio(const std::string& path, const char* format, const Image& image,
                      const EncodeOptions& options, std::string* error) {
  const Module& m = Load();
  if (!m.write) return SetError(error, m.error);
  return m.write(path, format, image, options, error);
}

bool ProbeThroughOiio(const std::string& path, std::int32_t* width, std::int32_t* height) {
  const Module& m = Load();
  // Probing reports no error, just false.
  return m.probe && m.probe(path, width, height);
}

bool OiioAvailable(std::string* error) {
  const std::string path = ModulePath();
  std::error_code ec;
  // Only checks that the file exists and can be read; whether it actually loads comes out later,
  // in Load().
  if (std::filesystem::is_regular_file(path, ec) && access(path.c_str(), R_OK) == 0) return true;
  return SetError(error,
                  "fxhost_oiio.so, which reads and writes EXR, TIFF and JPEG, is not "
                  "beside fxhost (" +
                      path + ")");
}

bool ConvertColorThroughOiio(float* rgba, std::size_t pixels, bool to_linear, std::string* error) {
  const Module& m = Load();
  if (!m.convert) return SetError(error, m.error);
  return m.convert(rgba, pixels, to_linear, error);
}

bool OiioLoadFailed(bool wait, std::string* error) {
  // Without `wait`, a load that has not finished yet counts as no failure, so the caller does not
  // block on the preload.
  if (!wait && !g_loaded) return false;
  const Module& m = Load();
  // A load counts as failed if any one of the four entry points is missing.
  if (m.read && m.write && m.probe && m.convert) return false;
  *error = m.error;
  return true;
}

void PreloadOiio() {
  // OpenImageIO's 250 libraries load while the frame is read and rendered;
  // the first reader or writer waits for them (std::call_once) if needed.
  std::thread([] {
    MarkHostThread();
    Load();
  }).detach();
}

}  // namespace fxhost
