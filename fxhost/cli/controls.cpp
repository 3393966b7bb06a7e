/*
 * Turns command-line control settings into values for an effect's parameters, and renders
 * parameter definitions and flag words as text. FindControl resolves a name or "#N" to a 1-based
 * control number, trying exact names, then names with case ignored, then suggestions. ApplySet
 * uses it, then parses the value either into a keyed track (numbers, or image indices for layers)
 * or into one constant colour or point, and stores the result in the Scene. DescribeParam and the
 * flag formatters build the text info shows, and failures come back as a message in *error with a
 * usage exit code.
 */
#include "fxhost/cli/controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fxhost::cli {
namespace {

// Views the definition's union d.u as T; T has to be the struct that matches d.param_type.
template <typename T>
const T& As(const PF_ParamDef& d) {
  return reinterpret_cast<const T&>(d.u);
}
template <typename T>
T& As(PF_ParamDef& d) {
  return reinterpret_cast<T&>(d.u);
}

// %g keeps six significant digits and drops trailing zeros: 0.5 prints "0.5", and 1234567 prints
// "1.23457e+06".
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// 16.16 fixed point: 65536 is 1.0, so 98304 reads as 1.5.
double FromFixed(PF_Fixed f) { return double(f) / 65536.0; }
// Rounds to nearest: 0.3 is 19660.8 in 16.16 and becomes 19661.
PF_Fixed ToFixed(double v) { return PF_Fixed(std::lround(v * 65536.0)); }

std::string ColorText(const PF_Pixel& p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p.red, p.green, p.blue);
  std::string s = buf;
  // Opaque colours show only the hex; e.g. "#FF8000 alpha 128" otherwise.
  if (p.alpha != 255) s += " alpha " + std::to_string(p.alpha);
  return s;
}

bool ParseDouble(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  // The whole string must be consumed and the value finite, so "1.5x", "inf" and "nan" fail;
  // strtod still accepts leading spaces.
  return *end == '\0' && std::isfinite(*v);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // i runs up to s.size() so the last field is emitted; an empty string gives one empty field, and
  // "a||b" gives a, an empty field and b.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // A single row of the Levenshtein table is reused, with diagonal holding the previous row's
  // value at j-1 before it is overwritten; "rotaton" to "rotation" is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The names a mistyped control name most likely meant, quoted ("A" or
// "B"), case aside: a name holding the key as a word or part of one (three
// letters at least), else the names fewest edits away (at most a third of
// the name, or two), also without a unit in parentheses ("Max Rotaton" for
// "Max Rotation (deg)"). Empty when none is near.
std::string NearestControls(const std::vector<PF_ParamDef>& defs, const std::string& key) {
  const std::string k = Lower(key);
  std::vector<std::pair<std::size_t, std::size_t>> near;  // (score, index); lower is nearer
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::string name = Lower(defs[i].name);
    std::string bare = name;
    // Strips a trailing " (...)" unit, so "max rotation (deg)" is also compared as "max rotation".
    if (const std::size_t paren = bare.rfind(" (");
        paren != std::string::npos && bare.back() == ')')
      bare.resize(paren);
    if (k.size() >= 3 && name.find(k) != std::string::npos) {
      near.emplace_back(0, i);
      continue;
    }
    const std::size_t d = std::min(EditDistance(k, name), EditDistance(k, bare));
    // d < k.size() stops a short key from matching by replacing every letter; "max rotaton" is 1
    // edit from "max rotation", within max(2, 12 / 3).
    if (d < k.size() && d <= std::max<std::size_t>(2, bare.size() / 3)) near.emplace_back(1 + d, i);
  }
  if (near.empty()) return "";
  // Stable, so names with equal scores keep the order of the definitions.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  // Only names that tie with the best score are quoted, three at most; e.g. "rot" is a substring
  // of two names, scores 0 for both and lists both.
  for (std::size_t n = 0; n < near.size() && n < 3 && near[n].first == near[0].first; ++n)
    text += std::string(n == 0 ? "" : " or ") + "\"" + defs[near[n].second].name + "\"";
  return text;
}

std::string FlagsText(std::uint32_t v,
                      const std::vector<std::pair<std::uint32_t, const char*>>& names) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  std::string list;
  std::uint32_t rest = v;
  // rest drops each named bit once it is listed; bits with no name remain in rest and print as
  // "other". E.g. OutFlagsText(0x3) is "0x00000003 (KEEP_RESOURCE_OPEN WIDE_TIME_INPUT)", and zero
  // prints bare "0x00000000".
  for (const auto& [bit, name] : names)
    if ((v & bit) && (rest & bit)) {
      list += std::string(list.empty() ? "" : " ") + name;
      rest &= ~bit;
    }
  if (rest) {
    char o[24];
    std::snprintf(o, sizeof o, "other 0x%X", rest);
    list += std::string(list.empty() ? "" : " ") + o;
  }
  return list.empty() ? std::string(buf) : std::string(buf) + " (" + list + ")";
}

}  // namespace

const char* ParamTypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_SLIDER:
      return "integer slider";
    case PF_Param_FIX_SLIDER:
      return "fixed slider";
    case PF_Param_ANGLE:
      return "angle";
    case PF_Param_CHECKBOX:
      return "checkbox";
    case PF_Param_COLOR:
      return "color";
    case PF_Param_POINT:
      return "point";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_CUSTOM:
      return "custom";
    case PF_Param_NO_DATA:
      return "no data";
    case PF_Param_FLOAT_SLIDER:
      return "float slider";
    case PF_Param_ARBITRARY_DATA:
      return "arbitrary data";
    case PF_Param_PATH:
      return "path";
    case PF_Param_GROUP_START:
      return "group start";
    case PF_Param_GROUP_END:
      return "group end";
    case PF_Param_BUTTON:
      return "button";
    case PF_Param_POINT_3D:
      return "3D point";
    default:
      return "other";
  }
}

std::vector<std::string> PopupChoices(const PF_ParamDef& def) {
  const auto& pd = As<PF_PopupDef>(def);
  std::vector<std::string> choices;
  // Choice names are separated by '|'; names beyond num_choices are dropped, and a negative
  // num_choices leaves the list whole.
  if (pd.u.namesptr) choices = Split(pd.u.namesptr, '|');
  if (pd.num_choices >= 0 && choices.size() > std::size_t(pd.num_choices))
    choices.resize(std::size_t(pd.num_choices));
  return choices;
}

// Returns the control's 1-based number as info lists it, so its definition is defs[n - 1], or -1
// with *error set.
int FindControl(const std::vector<PF_ParamDef>& defs, const std::string& key, std::string* error) {
  const std::string count = std::to_string(defs.size());
  const std::string numbers =
      defs.empty() ? "this effect has no controls" : "its controls are #1 to #" + count;
  if (!key.empty() && key[0] == '#') {
    const std::string digits = key.substr(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      *error = "\"" + key + "\" is not a control number; " + numbers + " (as info lists them)";
      return -1;
    }
    // Compared as text beyond ten digits: no number that long is in range.
    const std::size_t first = digits.find_first_not_of('0');
    // Leading zeros are stripped, so "#007" is 7 and "#000" is 0.
    const std::string n = first == std::string::npos ? "0" : digits.substr(first);
    if (n == "0") {
      *error = "#0 is the effect's own layer (--layer sets it), not a control; " + numbers;
      return -1;
    }
    // E.g. with 5 controls, "#6" and "#99999999999" both get the "no control" message.
    const unsigned long long v = n.size() > 10 ? ~0ull : std::stoull(n);
    if (v > defs.size()) {
      *error = "no control " + key + "; " + numbers;
      return -1;
    }
    return int(v);
  }
  // Exact names come first; a key matching one name exactly is taken even when others differ from
  // it only by case.
  std::vector<int> found;
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (key == defs[i].name) found.push_back(int(i) + 1);
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    // Case aside: "png count" is "PNG Count", unless that is several.
    for (std::size_t i = 0; i < defs.size(); ++i)
      if (Lower(key) == Lower(defs[i].name)) found.push_back(int(i) + 1);
    // When case-folding also matches several names, found keeps them all and falls through to the
    // ambiguity message below.
    if (found.size() == 1) return found[0];
  }
  // With no match, near names are suggested when there are any; otherwise every name is listed so
  // the user can pick one.
  if (found.empty()) {
    if (const std::string near = NearestControls(defs, key); !near.empty()) {
      *error = "unknown control \"" + key + "\"; did you mean " + near + "?";
      return -1;
    }
    std::string names;
    for (const auto& d : defs)
      names += std::string(names.empty() ? "" : ", ") + "\"" + d.name + "\"";
    *error = "unknown control \"" + key + "\"; " +
             (defs.empty() ? std::string("this effect has no controls")
                           : "the controls are " + names + " (or #1 to #" + count +
                                 ", numbered as info lists them)");
    return -1;
  }
  // found holds several either way: if its first name equals the key exactly, these are duplicates
  // of one name; otherwise they came from the case-insensitive pass.
  if (key != defs[std::size_t(found[0]) - 1].name) {
    std::string which;
    for (std::size_t i = 0; i < found.size(); ++i)
      which += std::string(i == 0                  ? ""
                           : i + 1 == found.size() ? " and "
                                                   : ", ") +
               "#" + std::to_string(found[i]) + " \"" + defs[std::size_t(found[i]) - 1].name + "\"";
    *error = "\"" + key + "\" names controls " + which +
             " when case is ignored; write the name as info shows it or set one by its number "
             "(--set \"#" +
             std::to_string(found[0]) + "=VALUE\")";
    return -1;
  }
  std::string which;
  for (std::size_t i = 0; i < found.size(); ++i)
    which += (i == 0 ? "#" : i + 1 == found.size() ? " and #" : ", #") + std::to_string(found[i]);
  *error = "controls " + which + " are all named \"" + key +
           "\"; set one by its number (--set \"#" + std::to_string(found[0]) + "=VALUE\")";
  return -1;
}

ParamText DescribeParam(const PF_ParamDef& d) {
  // Fields a type doesn't fill stay "-", and the note stays empty.
  ParamText t{ParamTypeName(d.param_type), "-", "-", "-", "-", ""};
  switch (d.param_type) {
    case PF_Param_LAYER:
      t.dflt = d.u.ld.dephault == PF_LayerDefault_MYSELF ? "this layer" : "none";
      break;
    case PF_Param_SLIDER:
      t.valid = std::to_string(d.u.sd.valid_min) + " .. " + std::to_string(d.u.sd.valid_max);
      t.slider = std::to_string(d.u.sd.slider_min) + " .. " + std::to_string(d.u.sd.slider_max);
      t.dflt = std::to_string(d.u.sd.dephault);
      break;
    case PF_Param_FLOAT_SLIDER:
      t.valid = Num(d.u.fs_d.valid_min) + " .. " + Num(d.u.fs_d.valid_max);
      t.slider = Num(d.u.fs_d.slider_min) + " .. " + Num(d.u.fs_d.slider_max);
      t.dflt = Num(d.u.fs_d.dephault);
      t.precision = std::to_string(d.u.fs_d.precision);
      break;
    case PF_Param_FIX_SLIDER: {
      const auto& f = As<PF_FixedSliderDef>(d);
      t.valid = Num(FromFixed(f.valid_min)) + " .. " + Num(FromFixed(f.valid_max));
      t.slider = Num(FromFixed(f.slider_min)) + " .. " + Num(FromFixed(f.slider_max));
      t.dflt = Num(FromFixed(f.dephault));
      t.precision = std::to_string(f.precision);
      break;
    }
    case PF_Param_ANGLE:
      t.dflt = Num(FromFixed(As<PF_AngleDef>(d).dephault)) + " deg";
      break;
    case PF_Param_CHECKBOX:
      t.valid = "on/off";
      t.dflt = As<PF_CheckBoxDef>(d).dephault ? "on" : "off";
      break;
    case PF_Param_COLOR:
      t.dflt = ColorText(As<PF_ColorDef>(d).dephault);
      break;
    case PF_Param_POINT: {
      const auto& p = As<PF_PointDef>(d);
      // Point defaults are 16.16 percentages of the layer: 3276800 prints "50%".
      t.dflt = Num(FromFixed(p.x_dephault)) + "%," + Num(FromFixed(p.y_dephault)) + "%";
      t.note = "default in percent of the layer; set in pixels";
      break;
    }
    case PF_Param_POINT_3D: {
      const auto& p = As<PF_Point3DDef>(d);
      t.dflt = Num(p.x_dephault) + "," + Num(p.y_dephault) + "," + Num(p.z_dephault);
      break;
    }
    case PF_Param_POPUP: {
      const auto& p = As<PF_PopupDef>(d);
      const auto choices = PopupChoices(d);
      t.valid = "1 .. " + std::to_string(p.num_choices);
      t.dflt = std::to_string(p.dephault);
      // Only a default within the named choices adds the name; otherwise the number stands alone.
      if (p.dephault >= 1 && std::size_t(p.dephault) <= choices.size())
        t.dflt += " (" + choices[std::size_t(p.dephault) - 1] + ")";
      std::string list;
      for (const auto& c : choices) list += (list.empty() ? "" : "|") + c;
      t.note = "choices " + list;
      break;
    }
    case PF_Param_ARBITRARY_DATA:
      t.note = "opaque; the default is kept";
      break;
    default:
      break;
  }
  return t;
}

bool IsNumericParam(PF_ParamType type) {
  switch (type) {
    case PF_Param_SLIDER:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_FIX_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_POPUP:
      return true;
    default:
      return false;
  }
}

bool ParseNumericParam(const PF_ParamDef& def, const std::string& named, const std::string& text,
                       double* value, std::string* error) {
  const std::string name = "\"" + named + "\"";
  double v = 0;
  switch (def.param_type) {
    case PF_Param_SLIDER: {
      const auto& sd = def.u.sd;
      // Sliders take whole numbers only, so "2.5" fails the floor test.
      if (!ParseDouble(text, &v) || v != std::floor(v)) {
        *error = name + " takes a whole number (got \"" + text + "\")";
        return false;
      }
      if (v < sd.valid_min || v > sd.valid_max) {
        *error = name + " must be between " + std::to_string(sd.valid_min) + " and " +
                 std::to_string(sd.valid_max) + " (got " + text + ")";
        return false;
      }
      break;
    }
    case PF_Param_FLOAT_SLIDER: {
      const auto& fs = def.u.fs_d;
      if (!ParseDouble(text, &v)) {
        *error = name + " takes a number (got \"" + text + "\")";
        return false;
      }
      // The range is stored in single precision: compare there, so that
      // "0.1" is inside a range that starts at 0.1.
      const float f = static_cast<float>(v);
      if (f < fs.valid_min || f > fs.valid_max) {
        *error = name + " must be between " + Num(fs.valid_min) + " and " + Num(fs.valid_max) +
                 " (got " + text + ")";
        return false;
      }
      break;
    }
    case PF_Param_CHECKBOX: {
      const std::string l = Lower(text);
      // Case is ignored, so "On", "TRUE" and "1" all turn the checkbox on.
      if (l == "1" || l == "on" || l == "true")
        v = 1;
      else if (l == "0" || l == "off" || l == "false")
        v = 0;
      else {
        *error = name + " takes on or off (got \"" + text + "\")";
        return false;
      }
      break;
    }
    case PF_Param_POPUP: {
      const auto choices = PopupChoices(def);
      const A_short n = As<PF_PopupDef>(def).num_choices;
      bool found = false;
      // Choice names are tried before numbers, case aside, so with choices "Low|High" the text
      // "high" gives 2, and a choice literally named "2" wins over the number 2.
      for (std::size_t i = 0; i < choices.size(); ++i)
        if (Lower(choices[i]) == Lower(text)) {
          v = double(i + 1);
          found = true;
          break;
        }
      // A number is accepted only when it is whole and within 1..num_choices.
      if (!found && (!ParseDouble(text, &v) || v != std::floor(v) || v < 1 || v > n)) {
        std::string list;
        for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c;
        *error = name + " takes a choice's name or a number 1.." + std::to_string(n) + " (" + list +
                 "; got \"" + text + "\")";
        return false;
      }
      break;
    }
    case PF_Param_FIX_SLIDER: {
      const auto& f = As<PF_FixedSliderDef>(def);
      if (!ParseDouble(text, &v)) {
        *error = name + " takes a number (got \"" + text + "\")";
        return false;
      }
      // Compared before the 16.16 conversion, which would wrap a large value
      // (65536 becomes 0) into the range.
      const double fixed = std::round(v * 65536.0);
      // E.g. "1.5" becomes 98304 and is tested against the stored 16.16 bounds directly.
      if (fixed < double(f.valid_min) || fixed > double(f.valid_max)) {
        *error = name + " must be between " + Num(FromFixed(f.valid_min)) + " and " +
                 Num(FromFixed(f.valid_max)) + " (got " + text + ")";
        return false;
      }
      break;
    }
    case PF_Param_ANGLE:
      // Angles take any finite value up to 32767 degrees either way; the definition gives no range
      // to check against.
      if (!ParseDouble(text, &v) || std::fabs(v) > 32767) {
        *error = name + " takes an angle in degrees (got \"" + text + "\")";
        return false;
      }
      break;
    default:
      *error = name + " is not set by number";
      return false;
  }
  *value = v;
  return true;
}

bool ParseConstantParam(const PF_ParamDef& def, const std::string& named, const std::string& text,
                        PF_ParamDef* value, std::string* error) {
  const std::string name = "\"" + named + "\"";
  *value = def;
  // value starts as a copy of the definition, so everything but the value field keeps the
  // definition's contents.
  if (def.param_type == PF_Param_COLOR) {
    // Alpha stays 255 unless the text gives one.
    unsigned c[4] = {255, 0, 0, 0};  // a, r, g, b
    bool ok = false;
    if (!text.empty() && text[0] == '#' && (text.size() == 7 || text.size() == 9)) {
      // Hexadecimal digits only: strtoul alone would also take a sign,
      // spaces and a "0x".
      ok = std::all_of(text.begin() + 1, text.end(),
                       [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
      const unsigned long v = ok ? std::strtoul(text.c_str() + 1, nullptr, 16) : 0;
      // With #AARRGGBB alpha is the top byte: "#80FF0000" gives alpha 128, red 255. With #RRGGBB
      // the value has 24 bits and alpha is untouched.
      if (text.size() == 9) c[0] = unsigned(v >> 24) & 0xFF;
      c[1] = unsigned(v >> 16) & 0xFF, c[2] = unsigned(v >> 8) & 0xFF, c[3] = unsigned(v) & 0xFF;
    } else {
      const auto parts = Split(text, ',');
      ok = parts.size() == 3 || parts.size() == 4;
      // r, g and b fill c[1..3] and a fourth part fills c[0]; each must be a whole number in
      // 0..255, so "255,128,0" is opaque orange.
      for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        double d = 0;
        ok = ParseDouble(parts[i], &d) && d == std::floor(d) && d >= 0 && d <= 255;
        if (ok) c[i == 3 ? 0 : i + 1] = unsigned(d);
      }
    }
    if (!ok) {
      *error = name + " takes a colour as #RRGGBB, #AARRGGBB or r,g,b[,a] in 0..255 (got \"" +
               text + "\")";
      return false;
    }
    // PF_Pixel's field order is alpha, red, green, blue, the same as c.
    As<PF_ColorDef>(*value).value =
        PF_Pixel{A_u_char(c[0]), A_u_char(c[1]), A_u_char(c[2]), A_u_char(c[3])};
    return true;
  }
  if (def.param_type == PF_Param_POINT || def.param_type == PF_Param_POINT_3D) {
    const bool three = def.param_type == PF_Param_POINT_3D;
    const auto parts = Split(text, ',');
    double v[3] = {0, 0, 0};
    bool ok = parts.size() == (three ? 3u : 2u);
    // Each coordinate must be finite with a magnitude under 30000; 30000 x 65536 still fits a
    // signed 32-bit 16.16 value.
    for (std::size_t i = 0; ok && i < parts.size(); ++i)
      ok = ParseDouble(parts[i], &v[i]) && std::fabs(v[i]) < 30000;
    if (!ok) {
      *error = name + " takes a point as " + (three ? "x,y,z" : "x,y") +
               " in layer pixels (got \"" + text + "\")";
      return false;
    }
    // 3D points keep double pixels; 2D points are stored as 16.16 fixed point.
    if (three) {
      auto& p = As<PF_Point3DDef>(*value);
      p.x_value = v[0], p.y_value = v[1], p.z_value = v[2];
    } else {
      auto& p = As<PF_PointDef>(*value);
      p.x_value = ToFixed(v[0]), p.y_value = ToFixed(v[1]);
    }
    return true;
  }
  *error = name + " (" + ParamTypeName(def.param_type) + ") cannot be set from the command line";
  return false;
}

std::string OutFlagsText(std::uint32_t v) {
  // Bit and name pairs in ascending bit order, which is the order the names appear in the text.
  static const std::vector<std::pair<std::uint32_t, const char*>> names = {
      {0x00000001, "KEEP_RESOURCE_OPEN"},
      {0x00000002, "WIDE_TIME_INPUT"},
      {0x00000004, "NON_PARAM_VARY"},
      {0x00000010, "SEQUENCE_DATA_NEEDS_FLATTENING"},
      {0x00000020, "I_DO_DIALOG"},
      {0x00000040, "USE_OUTPUT_EXTENT"},
      {0x00000080, "SEND_DO_DIALOG"},
      {0x00000100, "DISPLAY_ERROR_MESSAGE"},
      {0x00000200, "I_EXPAND_BUFFER"},
      {0x00000400, "PIX_INDEPENDENT"},
      {0x00000800, "I_WRITE_INPUT_BUFFER"},
      {0x00001000, "I_SHRINK_BUFFER"},
      {0x00002000, "WORKS_IN_PLACE"},
      {0x00008000, "CUSTOM_UI"},
      {0x00020000, "REFRESH_UI"},
      {0x00040000, "NOP_RENDER"},
      {0x00080000, "I_USE_SHUTTER_ANGLE"},
      {0x00100000, "I_USE_AUDIO"},
      {0x00200000, "I_AM_OBSOLETE"},
      {0x00400000, "FORCE_RERENDER"},
      {0x00800000, "PiPL_OVERRIDES_OUTDATA_OUTFLAGS"},
      {0x01000000, "I_HAVE_EXTERNAL_DEPENDENCIES"},
      {0x02000000, "DEEP_COLOR_AWARE"},
      {0x04000000, "SEND_UPDATE_PARAMS_UI"},
      {0x08000000, "AUDIO_FLOAT_ONLY"},
      {0x10000000, "AUDIO_IIR"},
      {0x20000000, "I_SYNTHESIZE_AUDIO"},
      {0x40000000, "AUDIO_EFFECT_TOO"},
      {0x80000000, "AUDIO_EFFECT_ONLY"}};
  return FlagsText(v, names);
}

std::string OutFlags2Text(std::uint32_t v) {
  // Bits missing from this table print as "other": OutFlags2Text(0x200) is "0x00000200 (other
  // 0x200)".
  static const std::vector<std::pair<std::uint32_t, const char*>> names = {
      {0x00000001, "SUPPORTS_QUERY_DYNAMIC_FLAGS"},
      {0x00000002, "I_USE_3D_CAMERA"},
      {0x00000004, "I_USE_3D_LIGHTS"},
      {0x00000008, "PARAM_GROUP_START_COLLAPSED_FLAG"},
      {0x00000010, "I_AM_THREADSAFE"},
      {0x00000020, "CAN_COMBINE_WITH_DESTINATION"},
      {0x00000040, "DOESNT_NEED_EMPTY_PIXELS"},
      {0x00000080, "REVEALS_ZERO_ALPHA"},
      {0x00000100, "PRESERVES_FULLY_OPAQUE_PIXELS"},
      {0x00000400, "SUPPORTS_SMART_RENDER"},
      {0x00001000, "FLOAT_COLOR_AWARE"},
      {0x00002000, "I_USE_COLORSPACE_ENUMERATION"},
      {0x00004000, "I_AM_DEPRECATED"},
      {0x00008000, "PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER"},
      {0x00020000, "AUTOMATIC_WIDE_TIME_INPUT"},
      {0x00040000, "I_USE_TIMECODE"},
      {0x00080000, "DEPENDS_ON_UNREFERENCED_MASKS"},
      {0x00100000, "OUTPUT_IS_WATERMARKED"},
      {0x00200000, "I_MIX_GUID_DEPENDENCIES"},
      {0x00400000, "AE13_5_THREADSAFE"},
      {0x00800000, "SUPPORTS_GET_FLATTENED_SEQUENCE_DATA"},
      {0x01000000, "CUSTOM_UI_ASYNC_MANAGER"},
      {0x02000000, "SUPPORTS_GPU_RENDER_F32"},
      {0x08000000, "SUPPORTS_THREADED_RENDERING"},
      {0x10000000, "MUTABLE_RENDER_SEQUENCE_DATA_SLOWER"},
      {0x20000000, "SUPPORTS_DIRECTX_RENDERING"}};
  return FlagsText(v, names);
}

// Returns kExitOk after storing the control's track or constant in the scene, or an error code
// with *error describing the problem.
int ApplySet(const std::vector<PF_ParamDef>& params, const std::string& set,
             const ImageIndex& image_index, Scene* scene, std::string* error) {
  auto refuse = [error](std::string why) {
    *error = std::move(why);
    return int(kExitUsage);
  };
  // find takes the first '=', so a name cannot hold one but a value can.
  const std::size_t eq = set.find('=');
  if (eq == std::string::npos) return refuse("--set \"" + set + "\": expected \"NAME=VALUE\"");
  const std::string name = set.substr(0, eq);
  const int index = FindControl(params, name, error);
  if (index < 0) return kExitUsage;
  const PF_ParamDef& def = params[std::size_t(index) - 1];
  std::vector<RawKey> keys;
  if (!ParseKeys(set.substr(eq + 1), def.param_type != PF_Param_LAYER, &keys, error))
    return refuse("--set \"" + set + "\": " + *error);
  // The keys parsed above go unused here; the constant replaces any earlier one for this control.
  if (def.param_type != PF_Param_LAYER && !IsNumericParam(def.param_type)) {
    // Colours and points: one constant value, commas and all.
    PF_ParamDef value;
    if (!ParseConstantParam(def, name, set.substr(eq + 1), &value, error)) return kExitUsage;
    scene->constants[index] = value;
    return kExitOk;
  }
  Track track;
  for (const RawKey& k : keys) {
    Key key{k.frame, 0, k.hold};
    if (def.param_type == PF_Param_LAYER) {
      int image = -1;
      // An empty key value leaves the image at -1; a non-zero code from image_index is returned as
      // is, with *error emptied.
      if (int code = k.value.empty() ? kExitOk : image_index(k.value, &image)) {
        error->clear();
        return code;
      }
      key.value = image;
    } else if (!ParseNumericParam(def, name, k.value, &key.value, error)) {
      return kExitUsage;
    }
    track.push_back(key);
  }
  // Keys may come in any order; the stable sort orders them by frame and keeps equal frames
  // adjacent.
  std::stable_sort(track.begin(), track.end(),
                   [](const Key& a, const Key& b) { return a.frame < b.frame; });
  // Adjacent equal frames mean a frame was keyed twice, which is refused rather than one key
  // silently winning.
  for (std::size_t i = 1; i < track.size(); ++i)
    if (track[i].frame == track[i - 1].frame)
      return refuse("\"" + name + "\" has two keys at frame " + Num(track[i].frame));
  // Replaces any track an earlier --set gave this control.
  scene->tracks[index] = std::move(track);
  return kExitOk;
}

}  // namespace fxhost::cli
