// ofxhost: the tests' OpenFX host as a program, for the Windows bundle's
// checks under Wine (whose output is compared with the Linux build's).
//   ofxhost describe BUNDLE
//       prints what describe and describe in context declared
//   ofxhost render BUNDLE --source PNG [--sprite PNG] [--matte PNG]
//       [--set LABEL=VALUE]... [--depth 8|16|32] [--downsample N] [--tiles N]
//       [--threads N] [--negative-row-bytes] [--padding N] [--whole-clips]
//       [--general] --raw OUT
//       renders the Source's frame (in N x N tiles, stitched) and writes its
//       pixels as fxhost's --raw does (choices are numbered from 0)
// Exit codes: 0 done, 1 bad command line, 2 an image or the bundle cannot be
// read, 3 the effect failed an action, 4 the effect broke the protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ofx/host/ofx_host.h"

namespace {

using ostra::ofxtest::Depth;
using ostra::ofxtest::Host;

int Usage() {
  std::fprintf(stderr,
               "usage: ofxhost describe BUNDLE\n"
               "       ofxhost render BUNDLE --source PNG [--sprite PNG] [--matte PNG] "
               "[--set LABEL=VALUE]... [--depth 8|16|32] [--downsample N] [--tiles N] "
               "[--threads N] [--negative-row-bytes] [--padding N] [--whole-clips] "
               "[--general] --raw OUT\n");
  return 1;
}

int Report(const Host& host, int code) {
  for (const std::string& m : host.messages()) std::fprintf(stderr, "message: %s\n", m.c_str());
  for (const std::string& e : host.errors()) std::fprintf(stderr, "fault: %s\n", e.c_str());
  return host.errors().empty() ? code : 4;
}

int Describe(const std::string& bundle) {
  Host host(bundle);
  if (!host.ok()) {
    std::fprintf(stderr, "ofxhost: %s\n", host.error().c_str());
    return 2;
  }
  std::printf("[effect]\n%s", ostra::ofxtest::Dump(host.descriptor()).c_str());
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    for (const std::string& clip : host.ClipNames(context))
      std::printf("[%s clip %s]\n%s", context, clip.c_str(),
                  ostra::ofxtest::Dump(host.ClipDescriptor(context, clip)).c_str());
    for (const ostra::ofxtest::Param* p : host.Params(context))
      std::printf("[%s param %s]\n%s", context, p->name.c_str(),
                  ostra::ofxtest::Dump(p->props).c_str());
  }
  return Report(host, 0);
}

int Render(const std::string& bundle, const std::vector<std::string>& args) {
  std::string files[3], raw;
  std::vector<std::pair<std::string, double>> sets;
  Depth depth = Depth::k8;
  int downsample = 1, tiles = 1;
  unsigned threads = 0;
  ostra::ofxtest::Layout layout;
  const char* context = kOfxImageEffectContextFilter;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    const std::string* v = nullptr;
    if (a == "--negative-row-bytes") {
      layout.negative_row_bytes = true;
    } else if (a == "--whole-clips") {
      layout.whole_clips = true;
    } else if (a == "--general") {
      context = kOfxImageEffectContextGeneral;
    } else if ((v = value()) == nullptr) {
      return Usage();
    } else if (a == "--source") {
      files[0] = *v;
    } else if (a == "--sprite") {
      files[1] = *v;
    } else if (a == "--matte") {
      files[2] = *v;
    } else if (a == "--raw") {
      raw = *v;
    } else if (a == "--set") {
      const std::size_t eq = v->rfind('=');
      if (eq == std::string::npos) return Usage();
      sets.emplace_back(v->substr(0, eq), std::atof(v->c_str() + eq + 1));
    } else if (a == "--depth") {
      depth = *v == "8" ? Depth::k8 : *v == "16" ? Depth::k16 : Depth::kFloat;
      if (*v != "8" && *v != "16" && *v != "32") return Usage();
    } else if (a == "--downsample") {
      downsample = std::atoi(v->c_str());
    } else if (a == "--tiles") {
      tiles = std::atoi(v->c_str());
    } else if (a == "--threads") {
      threads = static_cast<unsigned>(std::atoi(v->c_str()));
    } else if (a == "--padding") {
      layout.padding = std::atoi(v->c_str());
    } else {
      return Usage();
    }
  }
  if (files[0].empty() || raw.empty() || downsample < 1 || tiles < 1) return Usage();
  Host::SetThreads(threads);
  Host host(bundle);
  if (!host.ok()) {
    std::fprintf(stderr, "ofxhost: %s\n", host.error().c_str());
    return 2;
  }
  host.SetLayout(layout);
  if (OfxStatus st = host.CreateInstance(context); st != kOfxStatOK) {
    std::fprintf(stderr, "ofxhost: create instance: %d\n", st);
    return Report(host, 3);
  }
  const char* clips[3] = {kOfxImageEffectSimpleSourceClipName, "Sprite", "Matte"};
  for (int c = 0; c < 3; ++c) {
    if (files[c].empty()) continue;
    ostra::ofxtest::Picture p;
    std::string error;
    if (!ostra::ofxtest::LoadPicture(files[c], depth, downsample, &p, &error)) {
      std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
      return 2;
    }
    host.Connect(clips[c], std::move(p));
  }
  for (const auto& [label, v] : sets)
    if (!host.Set(label, v)) {
      std::fprintf(stderr, "ofxhost: no parameter \"%s\"\n", label.c_str());
      return 1;
    }
  const double scale = 1.0 / downsample;
  const OfxRectI frame = host.FrameAt(scale);
  const int w = frame.x2 - frame.x1, h = frame.y2 - frame.y1;
  const int bpp = 4 * ostra::ofxtest::SampleBytes(depth);
  std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h) * bpp);
  // Tiles from the bottom left, each written into its place from the top.
  for (int ty = 0; ty < tiles; ++ty)
    for (int tx = 0; tx < tiles; ++tx) {
      const OfxRectI tile{frame.x1 + w * tx / tiles, frame.y1 + h * ty / tiles,
                          frame.x1 + w * (tx + 1) / tiles, frame.y1 + h * (ty + 1) / tiles};
      if (tile.x1 >= tile.x2 || tile.y1 >= tile.y2) continue;
      const ostra::ofxtest::RenderResult r = host.Render(scale, tile);
      if (r.status != kOfxStatOK) {
        std::fprintf(stderr, "ofxhost: render: %d\n", r.status);
        return Report(host, 3);
      }
      for (int row = 0; row < r.height; ++row) {
        const int y = frame.y2 - tile.y2 + row;  // row in the frame, from the top
        std::memcpy(&out[(std::size_t(y) * w + (tile.x1 - frame.x1)) * bpp],
                    &r.raw[std::size_t(row) * r.width * bpp], std::size_t(r.width) * bpp);
      }
    }
  std::ofstream f(raw, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) {
    std::fprintf(stderr, "ofxhost: cannot write %s\n", raw.c_str());
    return 2;
  }
  return Report(host, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1], bundle = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  if (command == "describe" && args.empty()) return Describe(bundle);
  if (command == "render") return Render(bundle, args);
  return Usage();
}
