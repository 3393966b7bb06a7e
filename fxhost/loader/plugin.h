// Loading a plug-in binary the way a host does, in two steps: Open reads its
// PiPL and checks its code file without running any of its code; LoadCode
// loads the code (dlopen on Linux and macOS, LoadLibraryW on Windows) and
// resolves the entry points the PiPL names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fxhost/base/crash_guard.h"
#include "hostapi/ae_effect.h"
#include "pipl/pipl.h"

namespace fxhost {

struct LoadError {
  enum class Kind {
    kMissingFile,        // nothing at the path
    kNotAPlugin,         // not a regular file, or not loadable code for this platform
    kMissingEntryPoint,  // the PiPL names no entry point, or the module does not define it
    kMissingPipl,        // no PiPL resource, or one that cannot be read
    kNotAnEffect,        // the PiPL's kind is not 'eFKT'
  };
  Kind kind = Kind::kMissingFile;
  std::string message;
};

class Plugin {
 public:
  // Opens the plug-in at `path`: a Linux .so (PiPL in the .rsrc file beside
  // it, macOS layout), a Windows .aex/.dll (PiPL resource inside, Windows
  // layout) or a macOS .plugin bundle (Contents/Resources/*.rsrc). A relative
  // path, also a bare file name, is taken from the current directory, never
  // searched for. The code file and the resource file must be regular files;
  // the code file's headers must lie inside it. Runs none of the plug-in's
  // code. Returns null and fills *error on failure; never crashes or blocks
  // on a bad file.
  static std::unique_ptr<Plugin> Open(const std::string& path, LoadError* error);

  // Loads the code and resolves the entry point the PiPL's code property for
  // this platform names ('8664' on Windows; 'mi64' on x86-64 and 'ma64' on
  // arm64 elsewhere, either one when only one is there), which must be
  // defined in the module itself, and PluginDataEntryFunction2 when the
  // module defines it. A fault while the system loads the module ends the
  // process (exit code kCrashExitLoading).
  bool LoadCode(LoadError* error);

  // Open, then LoadCode.
  static std::unique_ptr<Plugin> Load(const std::string& path, LoadError* error);

  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& path() const { return path_; }
  const ostra::pipl::EffectProperties& properties() const { return props_; }
  const std::string& entry_point_name() const { return entry_name_; }
  std::uint32_t entry_point_property() const { return entry_property_; }  // '8664', ...
  PF_EffectMainFunc effect_main() const { return effect_main_; }
  // Null when the module does not define PluginDataEntryFunction2.
  PF_PluginDataEntryFunc2 data_entry() const { return data_entry_; }
  // Where the loaded module lies, for crash reports.
  const ModuleRange& module_range() const { return range_; }

 private:
  Plugin() = default;
  std::string path_;
  std::filesystem::path code_file_;  // absolute path of the code
  void* module_ = nullptr;
  ostra::pipl::EffectProperties props_;
  std::string entry_name_;
  std::uint32_t entry_property_ = 0;
  PF_EffectMainFunc effect_main_ = nullptr;
  PF_PluginDataEntryFunc2 data_entry_ = nullptr;
  ModuleRange range_;
};

// Text of a PiPL's display name: the Pascal string up to its first NUL.
std::string DisplayName(const std::string& pascal_name);

}  // namespace fxhost
