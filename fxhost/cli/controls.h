// Controls as the command line shows and sets them: descriptions for
// `info`, values parsed from --set, the flags decoded to their names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fxhost/cli/options.h"
#include "fxhost/runtime/host.h"
#include "hostapi/ae_effect.h"
#include "hostapi/ae_suites.h"

namespace fxhost::cli {

// The control a --set names: "#N" is control N as `info` numbers it (1 to
// the count; #0 is the effect's own layer, not a control), any other text a
// name exactly one control has, or, when none has it, exactly one has with
// case ignored. Returns the index (params()[index - 1]), or -1 with a
// one-line error: unknown name (suggesting the nearest names, or listing all
// when none is near), a name several controls share (naming their numbers),
// #0, a number out of range or not a number.
int FindControl(const std::vector<PF_ParamDef>& defs, const std::string& key, std::string* error);

// A parameter type's name as `info` shows it ("float slider").
const char* ParamTypeName(PF_ParamType type);

// How `info` shows a control: its type, valid and slider ranges, default,
// display precision ("-" where none applies) and a note (popup choices,
// units; may be empty).
struct ParamText {
  std::string type, valid, slider, dflt, precision, note;
};
ParamText DescribeParam(const PF_ParamDef& def);

// The popup's choices ("A|B|C" split), in order; value k is choice k - 1.
std::vector<std::string> PopupChoices(const PF_ParamDef& def);

// True for the types whose --set value is one number per key (and may be
// keyed over time): sliders, fixed sliders, angles, checkboxes, popups.
bool IsNumericParam(PF_ParamType type);

// Parses one key's value of a numeric control: numbers (integer sliders:
// whole ones; checkbox: 0/1, on/off, true/false; popup: a choice's name or
// number), in the control's valid range (a float slider's compared in
// single precision, as it is stored). Messages quote the control as the
// command line `named` it.
bool ParseNumericParam(const PF_ParamDef& def, const std::string& named, const std::string& text,
                       double* value, std::string* error);

// Parses a constant value of a colour ("#RRGGBB", "#AARRGGBB" or
// "r,g,b[,a]" in 0..255) or a point ("x,y" in layer pixels; 3D: "x,y,z")
// into a copy of the definition.
bool ParseConstantParam(const PF_ParamDef& def, const std::string& named, const std::string& text,
                        PF_ParamDef* value, std::string* error);

// The index into Scene::images of the image a layer key names, read when
// first named; returns an exit code (kExitOk), having printed its own error.
using ImageIndex = std::function<int(const std::string& path, int* index)>;

// Turns one --set NAME=VALUE (keys: options.h, ParseKeys) into the scene's
// track of that control, or its constant for colours and points. Returns
// kExitOk, or the exit code with *error the line that says why (empty when
// `image_index` printed its own).
int ApplySet(const std::vector<PF_ParamDef>& params, const std::string& set,
             const ImageIndex& image_index, Scene* scene, std::string* error);

// out_flags and out_flags2 as names ("DEEP_COLOR_AWARE ..."), with any bit
// without a name as "other 0x...".
std::string OutFlagsText(std::uint32_t flags);
std::string OutFlags2Text(std::uint32_t flags);

}  // namespace fxhost::cli
