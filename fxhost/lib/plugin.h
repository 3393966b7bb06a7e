// Loading a plug-in binary the way a host does: the code (dlopen on Linux and
// macOS, LoadLibraryW on Windows), its two entry points and its PiPL.
#pragma once

#include <memory>
#include <string>

#include "hostapi/ae_effect.h"
#include "pipl/pipl.h"

namespace fxhost {

struct LoadError {
  enum class Kind {
    kMissingFile,        // nothing at the path
    kNotAPlugin,         // the file is not loadable code for this platform
    kMissingEntryPoint,  // EffectMain or PluginDataEntryFunction2 not exported
    kMissingPipl,        // no PiPL resource, or one that cannot be read
    kNotAnEffect,        // the PiPL's kind is not 'eFKT'
  };
  Kind kind = Kind::kMissingFile;
  std::string message;
};

class Plugin {
 public:
  // Loads the plug-in at `path`: a Linux .so (PiPL in the .rsrc file beside
  // it, macOS layout), a Windows .aex/.dll (PiPL resource inside, Windows
  // layout) or a macOS .plugin bundle (Contents/Resources/*.rsrc). Returns
  // null and fills *error on failure; never crashes on a bad file.
  static std::unique_ptr<Plugin> Load(const std::string& path, LoadError* error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& path() const { return path_; }
  const ostra::pipl::EffectProperties& properties() const { return props_; }
  PF_EffectMainFunc effect_main() const { return effect_main_; }
  PF_PluginDataEntryFunc2 data_entry() const { return data_entry_; }
  const std::string& entry_point_name() const { return entry_name_; }

 private:
  Plugin() = default;
  std::string path_;
  void* module_ = nullptr;
  ostra::pipl::EffectProperties props_;
  PF_EffectMainFunc effect_main_ = nullptr;
  PF_PluginDataEntryFunc2 data_entry_ = nullptr;
  std::string entry_name_;
};

// Text of a PiPL's display name: the Pascal string up to its first NUL.
std::string DisplayName(const std::string& pascal_name);

}  // namespace fxhost
