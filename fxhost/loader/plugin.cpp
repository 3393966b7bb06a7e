#include "fxhost/loader/plugin.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "fxhost/base/system_loader.h"
#include "fxhost/loader/module_file.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost {
namespace fs = std::filesystem;
using ostra::pipl::FourCC;

namespace {

constexpr std::int16_t kPiplId = 16000;
// A resource file holding a PiPL is a few kilobytes; anything past this is
// not one.
constexpr std::uint64_t kMaxResourceFile = 64u << 20;

// Sets *error (when given) and returns false.
bool SetLoadError(LoadError* error, LoadError::Kind kind, std::string message) {
  if (error) *error = LoadError{kind, std::move(message)};
  return false;
}

std::string FileTypeText(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a directory";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// A file opened for reading only if it is a regular file. On POSIX systems it
// is opened without blocking and checked on the open descriptor, so that a
// named pipe neither hangs the open nor slips in after the check.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
#ifdef _WIN32
  bool Open(const fs::path& file, std::string* why) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec) return *why = ec.message(), false;
    if (st.type() != fs::file_type::regular)
      return *why = "not a regular file (" + FileTypeText(st.type()) + ")", false;
    size_ = fs::file_size(file, ec);
    if (ec) return *why = ec.message(), false;
    in_.open(file, std::ios::binary);
    if (!in_) return *why = "cannot be opened", false;
    return true;
  }
  bool ReadAt(std::uint64_t at, void* out, std::size_t n) {
    in_.clear();
    in_.seekg(std::streamoff(at));
    in_.read(static_cast<char*>(out), std::streamsize(n));
    return in_.gcount() == std::streamsize(n);
  }

 private:
  std::ifstream in_;
#else
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const fs::path& file, std::string* why) {
    fd_ = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return *why = std::strerror(errno), false;
    struct stat st;
    if (fstat(fd_, &st) != 0) return *why = std::strerror(errno), false;
    if (!S_ISREG(st.st_mode)) {
      const fs::file_type type = S_ISDIR(st.st_mode)    ? fs::file_type::directory
                                 : S_ISFIFO(st.st_mode) ? fs::file_type::fifo
                                 : S_ISCHR(st.st_mode)  ? fs::file_type::character
                                 : S_ISBLK(st.st_mode)  ? fs::file_type::block
                                 : S_ISSOCK(st.st_mode) ? fs::file_type::socket
                                                        : fs::file_type::unknown;
      return *why = "not a regular file (" + FileTypeText(type) + ")", false;
    }
    size_ = std::uint64_t(st.st_size);
    return true;
  }
  bool ReadAt(std::uint64_t at, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t r = pread(fd_, p, n, off_t(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      at += std::uint64_t(r);
      n -= std::size_t(r);
    }
    return true;
  }

 private:
  int fd_ = -1;
#endif

 public:
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_ = 0;
};

#ifdef _WIN32
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char buf[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buf, sizeof buf, nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

// The DLLs the module imports that this system does not have: each looked
// for as the loader would (loaded already, on the search path), none loaded
// to run. API sets (api-ms-*, ext-ms-*) are the system's own names, never
// files. Empty when the import table cannot be read.
std::vector<std::string> MissingImports(const fs::path& file) {
  InputFile in;
  std::string why;
  std::vector<std::string> names, missing;
  if (!in.Open(file, &why) ||
      !PeImportedLibraries(
          [&in](std::uint64_t at, void* out, std::size_t n) { return in.ReadAt(at, out, n); },
          in.size(), &names, &why))
    return {};
  for (const std::string& name : names) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) continue;
    const std::wstring w(name.begin(), name.end());  // import names are ASCII
    wchar_t found[MAX_PATH];
    if (GetModuleHandleW(w.c_str()) ||
        SearchPathW(nullptr, w.c_str(), nullptr, MAX_PATH, found, nullptr) != 0)
      continue;
    if (HMODULE m = LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
      FreeLibrary(m);
      continue;
    }
    missing.push_back(name);
  }
  return missing;
}

// *missing_library is set when the module cannot load because a DLL it
// imports is not there; *why then names those DLLs.
void* OpenModule(const fs::path& file, std::string* why, bool* missing_library) {
  HMODULE m = LoadLibraryW(file.wstring().c_str());
  if (m) return reinterpret_cast<void*>(m);
  const DWORD code = GetLastError();
  *why = LastErrorText();
  if (code == ERROR_MOD_NOT_FOUND) {
    std::string list;
    for (const std::string& name : MissingImports(file)) list += (list.empty() ? "" : ", ") + name;
    if (!list.empty()) {
      *why = "needs " + list + ", which this system does not have";
      *missing_library = true;
    }
  }
  return nullptr;
}
void CloseModule(void* m) { FreeLibrary(reinterpret_cast<HMODULE>(m)); }
void* Symbol(void* m, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m), name));
}

// Whether `sym` lies in module `m`; otherwise *where names the module it
// lies in (an export forwarded to another DLL resolves there).
bool DefinedIn(void* m, const fs::path&, void* sym, std::string* where) {
  HMODULE owner = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(sym), &owner) &&
      owner == reinterpret_cast<HMODULE>(m))
    return true;
  wchar_t name[MAX_PATH] = {};
  if (owner && GetModuleFileNameW(owner, name, MAX_PATH))
    *where = fs::path(name).filename().string();
  else
    *where = "another module";
  return false;
}

ModuleRange RangeOf(void* m) {
  ModuleRange r;
  const auto* base = reinterpret_cast<const std::uint8_t*>(m);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  r.begin = reinterpret_cast<std::uintptr_t>(base);
  r.end = r.begin + nt->OptionalHeader.SizeOfImage;
  return r;
}

// The PiPL resource of a DLL, read with the file mapped as data: none of its
// code runs. Resource compilers upper-case custom type names, so both
// spellings are looked up.
bool ModulePipl(const fs::path& file, std::vector<std::uint8_t>* body, std::string* why) {
  HMODULE mod = LoadLibraryExW(file.wstring().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!mod) {
    *why = "the module's resources cannot be read: " + LastErrorText();
    return false;
  }
  bool ok = false;
  HRSRC res = FindResourceW(mod, MAKEINTRESOURCEW(kPiplId), L"PiPL");
  if (!res) res = FindResourceW(mod, MAKEINTRESOURCEW(kPiplId), L"PIPL");
  if (res) {
    HGLOBAL h = LoadResource(mod, res);
    const DWORD size = SizeofResource(mod, res);
    const void* p = h ? LockResource(h) : nullptr;
    if (p) {
      const auto* b = static_cast<const std::uint8_t*>(p);
      body->assign(b, b + size);
      ok = true;
    }
  }
  FreeLibrary(mod);
  if (!ok) *why = "no PiPL resource (type PiPL, id 16000) in the module";
  return ok;
}
#else
// *missing_library is set when the module cannot load because a library
// it needs is not there (the loader names the first one); *why then names it.
void* OpenModule(const fs::path& file, std::string* why, bool* missing_library) {
  void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char* e = dlerror();
    *why = e ? e : "cannot be loaded";
    const std::string library = MissingLibraryOf(*why);
    if (!library.empty() && fs::path(library).filename() != file.filename()) {
      *why = "needs " + library + ", which this system does not have";
      *missing_library = true;
    }
  }
  return m;
}
void CloseModule(void* m) { dlclose(m); }
void* Symbol(void* m, const char* name) { return dlsym(m, name); }

// dlsym also finds a name in the module's dependencies (the C library's
// `exit`, say): the object a symbol lies in must be the module itself.
bool DefinedIn(void* m, const fs::path& file, void* sym, std::string* where) {
  (void)file;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
#if defined(__GLIBC__)
  link_map* own = nullptr;
  link_map* owner = nullptr;
  if (dlinfo(m, RTLD_DI_LINKMAP, &own) == 0 &&
      dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner == own)
    return true;
#else
  (void)m;
  std::error_code ec;
  if (dladdr(sym, &info) && info.dli_fname && fs::equivalent(info.dli_fname, file, ec)) return true;
#endif
  *where = info.dli_fname && *info.dli_fname ? fs::path(info.dli_fname).filename().string()
                                             : std::string("another object");
  return false;
}

ModuleRange RangeOf(void* m) {
  ModuleRange r;
#if defined(__GLIBC__)
  link_map* own = nullptr;
  if (dlinfo(m, RTLD_DI_LINKMAP, &own) != 0 || !own) return r;
  struct Search {
    const link_map* lm;
    ModuleRange* range;
  } search{own, &r};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->lm->l_addr || !info->dlpi_name ||
            std::strcmp(info->dlpi_name, s->lm->l_name) != 0)
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
          if (s->range->end == 0 || b < s->range->begin) s->range->begin = b;
          if (e > s->range->end) s->range->end = e;
        }
        return 1;
      },
      &search);
#else
  (void)m;
#endif
  return r;
}
#endif

// Where the code and the resource file of a plug-in are, by its form.
struct Paths {
  fs::path code;
  fs::path rsrc;  // empty: the PiPL is inside the code (Windows)
  bool windows_resource = false;
};

bool Locate(const fs::path& p, Paths* out, LoadError* error) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found)
    return SetLoadError(error, LoadError::Kind::kMissingFile, "no such file");
  if (st.type() == fs::file_type::directory) {
    // A macOS bundle: NAME.plugin/Contents/{MacOS/NAME, Resources/*.rsrc}.
    const fs::path contents = p / "Contents";
    out->code = contents / "MacOS" / p.stem();
    if (!fs::is_regular_file(out->code, ec))
      return SetLoadError(error, LoadError::Kind::kNotAPlugin,
                          "a directory without Contents/MacOS/" + p.stem().string());
    for (const auto& e : fs::directory_iterator(contents / "Resources", ec))
      if (e.path().extension() == ".rsrc") {
        out->rsrc = e.path();
        break;
      }
    return true;
  }
  out->code = p;
  const std::string ext = p.extension().string();
  if (ext == ".aex" || ext == ".dll" || ext == ".AEX" || ext == ".DLL") {
    out->windows_resource = true;
  } else {
    out->rsrc = fs::path(p).replace_extension(".rsrc");
  }
  return true;
}

// The PiPL body of a macOS-layout resource file.
bool ResourceFilePipl(const fs::path& rsrc, std::vector<std::uint8_t>* body, std::string* why) {
  InputFile file;
  std::string reason;
  if (rsrc.empty()) return *why = "no PiPL: no .rsrc file", false;
  if (!file.Open(rsrc, &reason)) return *why = "no PiPL: " + rsrc.string() + ": " + reason, false;
  if (file.size() > kMaxResourceFile)
    return *why = "no PiPL: " + rsrc.string() + " is too large to be a resource file", false;
  std::vector<std::uint8_t> bytes(file.size());
  if (!bytes.empty() && !file.ReadAt(0, bytes.data(), bytes.size()))
    return *why = "no PiPL: cannot read " + rsrc.string(), false;
  auto res = ostra::pipl::ReadResourceFile(bytes, FourCC("PiPL"), kPiplId, &reason);
  if (!res) return *why = "no PiPL in " + rsrc.string() + ": " + reason, false;
  *body = std::move(*res);
  return true;
}

// The code property for this platform, and the alternatives accepted when
// it is absent.
std::vector<std::uint32_t> EntryPointProperties() {
#if defined(_WIN32)
  return {FourCC("8664")};
#elif defined(__aarch64__)
  return {FourCC("ma64"), FourCC("mi64")};
#else
  return {FourCC("mi64"), FourCC("ma64")};
#endif
}

}  // namespace

std::string DisplayName(const std::string& pascal_name) {
  return pascal_name.substr(0, pascal_name.find('\0'));
}

std::unique_ptr<Plugin> Plugin::Open(const std::string& path, LoadError* error) {
  using Kind = LoadError::Kind;
  try {
    if (path.empty()) {
      SetLoadError(error, Kind::kMissingFile, "no such file");
      return nullptr;
    }
    // A bare name means the file here: an absolute path keeps the system's
    // loader from searching its library path for it.
    const fs::path full = fs::absolute(fs::path(path));
    Paths paths;
    if (!Locate(full, &paths, error)) return nullptr;

    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    plugin->code_file_ = paths.code;

    // The code file: a regular file whose headers lie inside it, in this
    // platform's format, before the system's loader maps it.
    InputFile code;
    std::string why;
    if (!code.Open(paths.code, &why)) {
      SetLoadError(error, Kind::kNotAPlugin, "not a loadable plug-in: " + why);
      return nullptr;
    }
    ModuleFormat format = ModuleFormat::kUnknown;
    const bool headers_ok = CheckModuleHeaders(
        [&code](std::uint64_t at, void* out, std::size_t n) { return code.ReadAt(at, out, n); },
        code.size(), &format, &why);
    if (format != ModuleFormat::kUnknown && format != NativeModuleFormat()) {
      SetLoadError(error, Kind::kNotAPlugin,
                   std::string("not a loadable plug-in: a ") + ModuleFormatName(format) +
                       " module, which cannot be loaded on this platform");
      return nullptr;
    }
    if (!headers_ok) {
      SetLoadError(error, Kind::kNotAPlugin, "not a loadable plug-in: " + why);
      return nullptr;
    }

    // The PiPL: Windows layout inside a DLL, macOS layout in a resource file.
    std::vector<std::uint8_t> body;
    ostra::pipl::Layout layout = ostra::pipl::Layout::kMac;
    if (paths.windows_resource) {
#ifdef _WIN32
      if (!ModulePipl(paths.code, &body, &why)) {
        SetLoadError(error, Kind::kMissingPipl, why);
        return nullptr;
      }
      layout = ostra::pipl::Layout::kWindows;
#else
      SetLoadError(error, Kind::kNotAPlugin, "a Windows plug-in cannot be loaded on this platform");
      return nullptr;
#endif
    } else if (!ResourceFilePipl(paths.rsrc, &body, &why)) {
      SetLoadError(error, Kind::kMissingPipl, why);
      return nullptr;
    }
    std::string perr;
    auto list = ostra::pipl::Decode(body, layout, &perr);
    if (!list) {
      SetLoadError(error, Kind::kMissingPipl, "unreadable PiPL: " + perr);
      return nullptr;
    }
    auto props = ostra::pipl::ReadEffectProperties(*list, layout, &perr);
    if (!props) {
      SetLoadError(error, Kind::kMissingPipl, "unreadable PiPL: " + perr);
      return nullptr;
    }
    if (props->kind != FourCC("eFKT")) {
      SetLoadError(error, Kind::kNotAnEffect,
                   "not an effect: the PiPL's kind is '" + ostra::pipl::FourCCText(props->kind) +
                       "', not 'eFKT'");
      return nullptr;
    }
    plugin->props_ = std::move(*props);

    // The entry point is the one the code property for this platform names.
    std::string wanted;
    for (std::uint32_t key : EntryPointProperties()) {
      wanted += std::string(wanted.empty() ? "'" : " or '") + ostra::pipl::FourCCText(key) + "'";
      for (const auto& [code4, name] : plugin->props_.entry_points)
        if (code4 == key && plugin->entry_name_.empty()) {
          plugin->entry_name_ = DisplayName(name);
          plugin->entry_property_ = code4;
        }
      if (!plugin->entry_name_.empty()) break;
    }
    if (plugin->entry_name_.empty()) {
      SetLoadError(
          error, Kind::kMissingEntryPoint,
          "the PiPL names no entry point for this platform (code property " + wanted + ")");
      return nullptr;
    }
    return plugin;
  } catch (const std::exception& e) {
    SetLoadError(error, Kind::kNotAPlugin, std::string("cannot be read: ") + e.what());
    return nullptr;
  }
}

bool Plugin::LoadCode(LoadError* error) {
  using Kind = LoadError::Kind;
  if (module_) return true;
  try {
    std::string why;
    bool missing_library = false;
    {
      const CrashGuard guard("the module's initialisers", nullptr, kCrashExitLoading);
      module_ = OpenModule(code_file_, &why, &missing_library);
    }
    if (!module_)
      return SetLoadError(error, Kind::kNotAPlugin,
                          missing_library ? why : "not a loadable plug-in: " + why);
    range_ = RangeOf(module_);
    range_.SetName(code_file_.filename().string());
    RegisterPluginModule(&range_);

    void* main_sym = Symbol(module_, entry_name_.c_str());
    if (!main_sym)
      return SetLoadError(error, Kind::kMissingEntryPoint,
                          "missing entry point " + entry_name_ + " (named by the PiPL's '" +
                              ostra::pipl::FourCCText(entry_property_) + "')");
    std::string where;
    if (!DefinedIn(module_, code_file_, main_sym, &where))
      return SetLoadError(error, Kind::kMissingEntryPoint,
                          "the entry point " + entry_name_ +
                              " is not defined in the plug-in (it is in " + where + ")");
    // PluginDataEntryFunction2 is optional: hosts call it when it is there.
    void* entry_sym = Symbol(module_, "PluginDataEntryFunction2");
    if (entry_sym && !DefinedIn(module_, code_file_, entry_sym, &where)) entry_sym = nullptr;
    effect_main_ = reinterpret_cast<PF_EffectMainFunc>(main_sym);
    data_entry_ = reinterpret_cast<PF_PluginDataEntryFunc2>(entry_sym);
    return true;
  } catch (const std::exception& e) {
    return SetLoadError(error, Kind::kNotAPlugin, std::string("cannot be loaded: ") + e.what());
  }
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, LoadError* error) {
  auto plugin = Open(path, error);
  if (plugin && !plugin->LoadCode(error)) return nullptr;
  return plugin;
}

Plugin::~Plugin() {
  UnregisterPluginModule(&range_);
  if (module_) CloseModule(module_);
}

}  // namespace fxhost
