// The render command's frame pipeline: each worker thread takes the next
// frame, reads the images it needs, renders it and writes its files, so that
// decoding, rendering and encoding of different frames overlap and at most
// one frame per thread is in memory. Every file is written under a short
// temporary name in its target's directory and renamed into place when
// whole; SIGINT and SIGTERM stop the run, remove the temporaries and keep
// the finished frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fxhost/cli/effect_hints.h"
#include "fxhost/cli/options.h"
#include "fxhost/runtime/host.h"

namespace fxhost::cli {

// An image input: one file, read once, or a frame pattern (bg_%04d.png),
// read for each frame that shows it.
struct Source {
  std::string path;
  bool numbered = false;
};

struct Inputs {
  Source layer;                   // the effect's own layer (Scene::layer)
  std::vector<Source> sources;    // what layer tracks show: Scene::images by index
  Scene scene;                    // depth, tracks, time scale, the files read once
  std::vector<int> layer_params;  // parameter indices of layer controls
  // What fxhost can tell about this effect's frames (null: nothing).
  std::shared_ptr<const EffectHints> hints;
};

// Reads an input image as the render lends it: reduced by o.downsample with
// BoxDownsample for a preview. `full_width` / `full_height` (may be null)
// receive the size of the file's picture.
bool ReadLentImage(const std::string& path, const RenderOptions& o, Image* image,
                   std::string* error, std::int32_t* full_width = nullptr,
                   std::int32_t* full_height = nullptr);

// The warning for a float image (`file`) some of whose values a render at
// `depth` clips (outside 0..1 at 8 or 16 bits), or empty.
std::string ClipWarning(const std::string& file, const Image& image, Depth depth);

// Renders o.first..o.last and returns the exit code; prints its own errors.
int RenderSequence(Host& host, Inputs& inputs, const RenderOptions& o);

}  // namespace fxhost::cli
