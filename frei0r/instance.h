// One frei0r instance: its control values, the images its paths name (read
// when a path changes) and the frame buffers it converts frei0r's RGBA
// frames into, for the renderer's ARGB worlds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frei0r/band_pool.h"
#include "frei0r/controls.h"
#include "frei0r/png_image.h"

namespace ostra::frei0r {

class Instance {
 public:
  // Frames of width x height pixels; throws std::bad_alloc when the buffers
  // cannot be had. `pool` draws the bands.
  Instance(std::int32_t width, std::int32_t height, std::shared_ptr<BandPool> pool);

  // frei0r's parameter calls: a double for numbers, a char* for paths.
  void SetValue(int index, double v) { values_[index] = v; }
  void SetPath(int index, const char* path);
  double Value(int index) const { return values_[index]; }
  const char* Path(int index) const { return slots_[index].path.c_str(); }

  // The frame with the scatter over it: `in` passes through unchanged when
  // there is no sprite, when an image cannot be read (said once on stderr)
  // or when memory runs out. Frames are packed RGBA rows; `in` may be `out`.
  void Update(const std::uint32_t* in, std::uint32_t* out);

  // The frame unchanged.
  void PassThrough(const std::uint32_t* in, std::uint32_t* out) const;

 private:
  // An image named by a path control: read when the path differs from the
  // one last read.
  struct Slot {
    std::string path;
    std::string read_path;  // the path `image` (or `error`) belongs to
    bool tried = false;
    bool ok = false;
    ArgbImage image;
  };
  // Reads the slot's file when its path changed; false when it names a file
  // that cannot be used.
  bool Refresh(Control c);

  std::int32_t width_, height_;
  double values_[kNumControls] = {};
  Slot slots_[2];                        // kPngLayer, kMatteLayer
  std::vector<std::uint32_t> in_, out_;  // the frame in the renderer's byte order
  std::shared_ptr<BandPool> pool_;
};

}  // namespace ostra::frei0r
