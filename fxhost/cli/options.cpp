#include "fxhost/cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fxhost::cli {
namespace {

bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || end == s.c_str()) return false;
  *out = v;
  return true;
}

}  // namespace

std::vector<RawKey> SplitKeys(const std::string& text) {
  std::vector<RawKey> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t at = piece.rfind('@');
    long long frame = 0;
    if (at == std::string::npos || !ParseInt(piece.substr(at + 1), &frame))
      return {RawKey{text, 0}};
    keys.push_back(RawKey{piece.substr(0, at), double(frame)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

bool ParseKeys(const std::string& text, bool numeric, std::vector<RawKey>* keys,
               std::string* error) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bool keyed = numeric && text.find('@') != std::string::npos;
  for (const std::string& piece : pieces) {
    long long frame = 0;
    const std::size_t at = piece.rfind('@');
    if (at != std::string::npos && ParseInt(piece.substr(at + 1), &frame)) keyed = true;
  }
  keys->clear();
  if (!keyed) {
    keys->push_back(RawKey{text, 0});
    return true;
  }
  for (const std::string& piece : pieces) {
    long long frame = 0;
    const std::size_t at = piece.rfind('@');
    if (at == std::string::npos) {
      *error = "key \"" + piece + "\" has no frame: write VALUE@FRAME";
      return false;
    }
    const std::string f = piece.substr(at + 1);
    if (!ParseInt(f, &frame)) {
      *error = "key \"" + piece + "\": frame \"" + f + "\" is not a whole frame number";
      return false;
    }
    keys->push_back(RawKey{piece.substr(0, at), double(frame)});
  }
  return true;
}

bool SplitOption(const std::string& arg, std::string* name, std::string* value) {
  if (arg.size() < 3 || arg[0] != '-' || arg[1] != '-') return false;
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 2) return false;
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

bool ParsePattern(const std::string& pattern, bool* has_number, std::string* error) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && j - i <= 3 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j >= pattern.size() || pattern[j] != 'd') {
      *error = "file pattern \"" + pattern + "\": only %d, %Nd or %0Nd may follow a %";
      return false;
    }
    ++conversions;
    i = j;
  }
  if (conversions > 1) {
    *error = "file pattern \"" + pattern + "\" has more than one frame number";
    return false;
  }
  *has_number = conversions == 1;
  return true;
}

std::string ExpandPattern(const std::string& pattern, int frame) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[0][width]d, validated by ParsePattern.
    std::size_t j = i + 1;
    const bool zero = j < pattern.size() && pattern[j] == '0';
    std::size_t width = 0;
    for (; pattern[j] != 'd'; ++j) width = width * 10 + std::size_t(pattern[j] - '0');
    std::string digits = std::to_string(frame);
    if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    out += digits;
    i = j;
  }
  return out;
}

bool ParseFrames(const std::string& text, int* first, int* last) {
  const std::size_t dash = text.find('-', 1);
  long long a = 0, b = 0;
  if (dash == std::string::npos) {
    if (!ParseInt(text, &a)) return false;
    b = a;
  } else if (!ParseInt(text.substr(0, dash), &a) || !ParseInt(text.substr(dash + 1), &b)) {
    return false;
  }
  if (a < 0 || b < a || b > 1000000) return false;
  *first = int(a);
  *last = int(b);
  return true;
}

bool ParseRegion(const std::string& text, PF_LRect* region, std::string* error) {
  long long v[4] = {};
  std::size_t start = 0;
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', start) : std::string::npos;
    if (i < 3 && comma == std::string::npos) ok = false;
    if (ok)
      ok =
          ParseInt(text.substr(start, comma == std::string::npos ? comma : comma - start), &v[i]) &&
          v[i] >= INT32_MIN && v[i] <= INT32_MAX;
    start = comma + 1;
  }
  if (!ok) {
    *error = "--region must be L,T,R,B in layer pixels (got \"" + text + "\")";
    return false;
  }
  if (v[0] >= v[2] || v[1] >= v[3]) {
    *error = "--region \"" + text + "\" is empty: it needs L < R and T < B";
    return false;
  }
  *region = PF_LRect{A_long(v[0]), A_long(v[1]), A_long(v[2]), A_long(v[3])};
  return true;
}

bool ParseProtocol(const std::string& text, Protocol* protocol, std::string* error) {
  if (text == "smart") {
    *protocol = Protocol::kSmart;
  } else if (text == "legacy") {
    *protocol = Protocol::kLegacy;
  } else {
    *error = "--protocol must be smart or legacy (got \"" + text + "\")";
    return false;
  }
  return true;
}

bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  const std::size_t c1 = text.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  Callback cb;
  long long nth = 0, err = PF_Err_BAD_CALLBACK_PARAM;
  if (c1 == std::string::npos || !ParseCallback(text.substr(0, c1), &cb)) {
    std::string names;
    for (int i = 0; i < int(Callback::kCount); ++i)
      names += std::string(i ? ", " : "") + CallbackName(Callback(i));
    *error = "--fail \"" + text + "\": expected CALLBACK:N[:ERROR] with CALLBACK one of " + names;
    return false;
  }
  if (!ParseInt(text.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), &nth) || nth < 1 ||
      (c2 != std::string::npos && !ParseInt(text.substr(c2 + 1), &err)) || err == 0 ||
      err < INT32_MIN || err > INT32_MAX) {
    *error = "--fail \"" + text + "\": N must be a positive call number and ERROR a non-zero code";
    return false;
  }
  *fault = Fault{cb, int(nth), PF_Err(err)};
  return true;
}

bool ParseBytes(const std::string& text, std::uint64_t* bytes) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  std::string unit(end);
  for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0)
    unit.resize(unit.size() - 2);
  else if (unit.size() > 1 && unit.back() == 'B')
    unit.pop_back();
  double scale = 1;
  if (unit == "K")
    scale = 1024.0;
  else if (unit == "M")
    scale = 1024.0 * 1024;
  else if (unit == "G")
    scale = 1024.0 * 1024 * 1024;
  else if (unit == "T")
    scale = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty() && unit != "B")
    return false;
  const double b = std::floor(v * scale);
  if (!std::isfinite(b) || b < 1 || b > 1.8e19) return false;
  *bytes = std::uint64_t(b);
  return true;
}

}  // namespace fxhost::cli
