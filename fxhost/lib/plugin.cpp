/*
 * Loads a plug-in binary and checks that it is an effect. Locate decides from the path where the
 * code and the PiPL live, OpenModule loads the code, and the PiPL is taken either from the
 * module's own resources (Windows) or from a separate .rsrc file (macOS layout). The PiPL is
 * decoded, its kind must be 'eFKT', and then both entry points are looked up in the module. Every
 * failure goes through Fail, which fills the LoadError and makes Load return null; the module is
 * opened before the PiPL is read, so the Plugin's destructor closes it on those early returns.
 */
#include "fxhost/lib/plugin.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fxhost {
namespace fs = std::filesystem;
using ostra::pipl::FourCC;

namespace {

// The resource id of the PiPL, in both the DLL resource and the .rsrc file.
constexpr std::int16_t kPiplId = 16000;

// Always returns false, so a caller can fail in one line; a null `error` is allowed.
bool Fail(LoadError* error, LoadError::Kind kind, std::string message) {
  if (error) *error = LoadError{kind, std::move(message)};
  return false;
}

#ifdef _WIN32
// Must run right after the failing Win32 call, before anything else resets the thread's last
// error; with no system text it gives "error N".
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char buf[512] = {};
  // FormatMessageA returns 0 on failure, which leaves `s` empty and selects the numeric fallback.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buf, sizeof buf, nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

void* OpenModule(const fs::path& file, std::string* why) {
  HMODULE m = LoadLibraryW(file.wstring().c_str());
  if (!m) *why = LastErrorText();
  return reinterpret_cast<void*>(m);
}
void CloseModule(void* m) { FreeLibrary(reinterpret_cast<HMODULE>(m)); }
void* Symbol(void* m, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m), name));
}

// The PiPL resource of a loaded DLL. Resource compilers upper-case custom
// type names, so both spellings are looked up.
bool ModulePipl(void* m, std::vector<std::uint8_t>* body) {
  HMODULE mod = reinterpret_cast<HMODULE>(m);
  HRSRC res = FindResourceW(mod, MAKEINTRESOURCEW(kPiplId), L"PiPL");
  if (!res) res = FindResourceW(mod, MAKEINTRESOURCEW(kPiplId), L"PIPL");
  if (!res) return false;
  HGLOBAL h = LoadResource(mod, res);
  const DWORD size = SizeofResource(mod, res);
  const void* p = h ? LockResource(h) : nullptr;
  if (!p) return false;
  const auto* b = static_cast<const std::uint8_t*>(p);
  body->assign(b, b + size);
  return true;
}
#else
void* OpenModule(const fs::path& file, std::string* why) {
  // RTLD_NOW resolves every import at load time, so an unresolved symbol fails here with dlerror's
  // text instead of crashing at the first call.
  void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char* e = dlerror();
    *why = e ? e : "cannot be loaded";
  }
  return m;
}
void CloseModule(void* m) { dlclose(m); }
void* Symbol(void* m, const char* name) { return dlsym(m, name); }
#endif

// Stopping at end of file sets eof and fail, so only bad() marks a read error.
bool ReadFile(const fs::path& file, std::vector<std::uint8_t>* bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Where the code and the resource file of a plug-in are, by its form.
struct Paths {
  fs::path code;
  fs::path rsrc;  // empty: the PiPL is inside the code (Windows)
  bool windows_resource = false;
};

// Errors from the filesystem queries go into `ec` and are treated as absence; nothing here throws.
bool Locate(const fs::path& p, Paths* out, LoadError* error) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return Fail(error, LoadError::Kind::kMissingFile, "no such file");
  if (fs::is_directory(p, ec)) {
    // A macOS bundle: NAME.plugin/Contents/{MacOS/NAME, Resources/*.rsrc}.
    const fs::path contents = p / "Contents";
    out->code = contents / "MacOS" / p.stem();
    if (!fs::is_regular_file(out->code, ec))
      return Fail(error, LoadError::Kind::kNotAPlugin,
                  "a directory without Contents/MacOS/" + p.stem().string());
    // The first .rsrc found wins, in directory order. If there is none, rsrc stays empty and Load
    // reports the missing PiPL.
    for (const auto& e : fs::directory_iterator(contents / "Resources", ec))
      if (e.path().extension() == ".rsrc") {
        out->rsrc = e.path();
        break;
      }
    return true;
  }
  out->code = p;
  const std::string ext = p.extension().string();
  // Only all-lower and all-upper spellings match; ".Aex" falls through to the .rsrc branch.
  if (ext == ".aex" || ext == ".dll" || ext == ".AEX" || ext == ".DLL") {
    out->windows_resource = true;
  } else {
    // For example, /p/blur.so gives /p/blur.rsrc.
    out->rsrc = fs::path(p).replace_extension(".rsrc");
  }
  return true;
}

}  // namespace

// With no NUL, find gives npos and the whole string is kept; "Blur\0\0" gives "Blur".
std::string DisplayName(const std::string& pascal_name) {
  return pascal_name.substr(0, pascal_name.find('\0'));
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, LoadError* error) {
  using Kind = LoadError::Kind;
  Paths paths;
  if (!Locate(fs::path(path), &paths, error)) return nullptr;

  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->path_ = path;
  std::string why;
  plugin->module_ = OpenModule(paths.code, &why);
  if (!plugin->module_) {
    Fail(error, Kind::kNotAPlugin, "not a loadable plug-in: " + why);
    return nullptr;
  }

  // The PiPL: Windows layout inside a DLL, macOS layout in a resource file.
  std::vector<std::uint8_t> body;
  // Stays kMac unless the PiPL came from a Windows module resource.
  ostra::pipl::Layout layout = ostra::pipl::Layout::kMac;
  std::string perr;
  if (paths.windows_resource) {
#ifdef _WIN32
    if (!ModulePipl(plugin->module_, &body)) {
      Fail(error, Kind::kMissingPipl, "no PiPL resource (type PiPL, id 16000) in the module");
      return nullptr;
    }
    layout = ostra::pipl::Layout::kWindows;
#else
    Fail(error, Kind::kNotAPlugin, "a Windows plug-in cannot be loaded on this platform");
    return nullptr;
#endif
  } else {
    std::vector<std::uint8_t> file;
    if (paths.rsrc.empty() || !ReadFile(paths.rsrc, &file)) {
      Fail(error, Kind::kMissingPipl,
           "no PiPL: cannot read " +
               (paths.rsrc.empty() ? std::string("a .rsrc file") : paths.rsrc.string()));
      return nullptr;
    }
    auto res = ostra::pipl::ReadResourceFile(file, FourCC("PiPL"), kPiplId, &perr);
    if (!res) {
      Fail(error, Kind::kMissingPipl, "no PiPL in " + paths.rsrc.string() + ": " + perr);
      return nullptr;
    }
    body = std::move(*res);
  }
  auto list = ostra::pipl::Decode(body, layout, &perr);
  if (!list) {
    Fail(error, Kind::kMissingPipl, "unreadable PiPL: " + perr);
    return nullptr;
  }
  auto props = ostra::pipl::ReadEffectProperties(*list, layout, &perr);
  if (!props) {
    Fail(error, Kind::kMissingPipl, "unreadable PiPL: " + perr);
    return nullptr;
  }
  // Only effects are accepted.
  if (props->kind != FourCC("eFKT")) {
    Fail(error, Kind::kNotAnEffect,
         "not an effect: the PiPL's kind is '" + ostra::pipl::FourCCText(props->kind) +
             "', not 'eFKT'");
    return nullptr;
  }
  plugin->props_ = std::move(*props);

  // The PiPL names the effect's entry point; the registration entry point
  // has a fixed name.
  plugin->entry_name_ = "EffectMain";
  // The first entry point named in the PiPL is used; "EffectMain" is kept when the PiPL names none
  // or names an empty string.
  if (!plugin->props_.entry_points.empty() && !plugin->props_.entry_points[0].second.empty())
    plugin->entry_name_ = plugin->props_.entry_points[0].second.c_str();
  void* main_sym = Symbol(plugin->module_, plugin->entry_name_.c_str());
  if (!main_sym) {
    Fail(error, Kind::kMissingEntryPoint, "missing entry point " + plugin->entry_name_);
    return nullptr;
  }
  void* entry_sym = Symbol(plugin->module_, "PluginDataEntryFunction2");
  if (!entry_sym) {
    Fail(error, Kind::kMissingEntryPoint, "missing entry point PluginDataEntryFunction2");
    return nullptr;
  }
  // These pointers point into the module and are valid only while this Plugin lives.
  plugin->effect_main_ = reinterpret_cast<PF_EffectMainFunc>(main_sym);
  plugin->data_entry_ = reinterpret_cast<PF_PluginDataEntryFunc2>(entry_sym);
  return plugin;
}

// module_ is null only if OpenModule failed.
Plugin::~Plugin() {
  if (module_) CloseModule(module_);
}

}  // namespace fxhost
