// A small OpenFX host for the tests: it loads an OpenFX binary from its
// bundle, serves the suites the effect uses (properties, image effect,
// parameters, memory, multithread, message) and runs its actions as an
// editor would: load, describe, describe in context, create an instance,
// clip preferences, regions of definition and interest, identity, render.
// Clip images are lent at any depth, premultiplied or not, with their rows
// going up (positive row bytes) or down (negative), padded, at any offset,
// over what the effect asked for or over the whole clip. Protocol faults of
// the effect (a property of the wrong type, an image not released) are
// collected in errors(); messages it posts in messages().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofx/ofxapi/ofx_image_effect.h"

namespace ostra::ofxtest {

enum class Depth { k8, k16, kFloat };
int SampleBytes(Depth d);
const char* DepthName(Depth d);  // kOfxBitDepth*

// A clip's picture as the host holds it, at the render scale: rows from the
// top, samples red, green, blue, alpha (or alpha only) at the depth, in the
// machine's byte order. It covers the canonical rectangle (x, y) - (x +
// full_width, y + full_height); at render scale s its pixels start at
// (floor(x * s), floor(y * s)).
struct Picture {
  std::int32_t width = 0, height = 0;
  Depth depth = Depth::k8;
  bool alpha_only = false;
  std::string premultiplication = kOfxImageUnPreMultiplied;
  std::vector<std::uint8_t> bytes;
  double x = 0, y = 0;
  std::int32_t full_width = 0, full_height = 0;
  std::string components_override;  // lent images claim these components
};

// How lent images are laid out in memory.
struct Layout {
  bool negative_row_bytes = false;  // rows stored from the top down
  std::int32_t padding = 0;         // bytes after each row
  bool whole_clips = false;         // lend whole clips, whatever the effect asked
  // A faulty host: the output image claims these bounds (with row bytes to
  // match) over a few bytes of memory that must never be touched.
  bool claim_output_bounds = false;
  OfxRectI output_bounds{0, 0, 0, 0};
};

// A parameter as described, and its value in an instance.
struct Param {
  std::string name, type;
  OfxPropertySetStruct* props = nullptr;
  int ivalue = 0;
  double dvalue = 0.0;
};

struct RenderResult {
  OfxStatus status = kOfxStatFailed;
  std::int32_t width = 0, height = 0;
  // The window's pixels as fxhost's --raw writes them: channels alpha, red,
  // green, blue; 16-bit samples on 0..32768; rows from the top.
  std::vector<std::uint8_t> raw;
  // The same pixels as the effect wrote them: RGBA at the depth.
  std::vector<std::uint8_t> rgba;
  std::string premultiplication;  // the output's, from the clip preferences
};

class Host {
 public:
  // Loads the binary of the bundle for this platform (Linux-x86-64, Win64)
  // and runs load, describe and describe in context for both contexts.
  explicit Host(const std::string& bundle);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // What describe set on the effect's descriptor.
  OfxPropertySetStruct* descriptor() const;
  // The clips and parameters described in a context, in order.
  std::vector<std::string> ClipNames(const char* context) const;
  OfxPropertySetStruct* ClipDescriptor(const char* context, const std::string& name) const;
  std::vector<const Param*> Params(const char* context) const;

  // Host threads offered through the multithread suite (0: no such suite).
  static void SetThreads(unsigned n);

  // A new instance in `context`, its parameters at their defaults; the
  // calls below go to it until another is selected. Instances count from 0.
  OfxStatus CreateInstance(const char* context);
  void Select(int index);
  // Sets a parameter of the instance by label: integers, booleans and
  // choices (0 based) as whole numbers. False for an unknown label.
  bool Set(const std::string& label, double value);
  // Connects a clip with its picture (moved from), or disconnects it.
  void Connect(const std::string& clip, Picture picture);
  void Disconnect(const std::string& clip);
  // Makes the clip's image fetches return `status` (kOfxStatOK: lend).
  void FailFetch(const std::string& clip, OfxStatus status);
  void SetLayout(const Layout& layout) { layout_ = layout; }

  // The action's status and, for kOfxStatOK, the clip named and the time.
  OfxStatus IsIdentity(double scale, std::string* clip);
  // Regions of interest for an output region (canonical), by clip.
  OfxStatus RegionsOfInterest(double scale, const OfxRectD& region,
                              std::map<std::string, OfxRectD>* rois);
  // Renders `window` (pixel coordinates at `scale`) at the Source's depth.
  // Renders of different instances may run at once.
  RenderResult Render(double scale, const OfxRectI& window);
  RenderResult Render(int instance, double scale, const OfxRectI& window);
  // The Source's pixel rectangle at `scale` (the whole output).
  OfxRectI FrameAt(double scale) const;

  std::vector<std::string> messages() const;
  std::vector<std::string> errors() const;

  struct Impl;

 private:
  RenderResult Render(OfxImageEffectStruct* instance, double scale, const OfxRectI& window);
  OfxStatus RegionsOfInterest(OfxImageEffectStruct* instance, double scale, const OfxRectD& region,
                              std::map<std::string, OfxRectD>* rois);
  std::unique_ptr<Impl> impl_;
  std::string error_;
  Layout layout_;
};

// A property set's values, one line each ("name: value value ..."), in
// name order: what describe left, for comparing two builds.
std::string Dump(const OfxPropertySetStruct* props);

// Straight RGBA image files read as fxhost reads them (fxhost/images), reduced
// by `downsample` with its box filter, converted to `depth` as fxhost fills
// its worlds and then onto OpenFX's ranges (16-bit: 0..65535), straight.
// False with a message when the file cannot be read.
bool LoadPicture(const std::string& path, Depth depth, int downsample, Picture* picture,
                 std::string* error);

// OpenFX 16-bit samples onto fxhost's 0..32768 and back, rounded.
std::uint16_t Ofx16ToHost(std::uint32_t v);
std::uint16_t HostToOfx16(std::uint32_t v);

}  // namespace ostra::ofxtest
