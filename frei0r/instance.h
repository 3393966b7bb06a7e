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
  void SetValue(controls::Id id, double v) { values_[id] = v; }
  void SetPath(controls::Id id, const char* path);
  double Value(controls::Id id) const { return values_[id]; }
  const char* Path(controls::Id id) const { return SlotOf(id).path.c_str(); }
  // Every number's frei0r value, by control ID.
  const controls::ControlValues& Values() const { return values_; }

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
  bool Refresh(controls::Id id);
  Slot& SlotOf(controls::Id id) { return slots_[id == kPngLayer ? 0 : 1]; }
  const Slot& SlotOf(controls::Id id) const { return slots_[id == kPngLayer ? 0 : 1]; }

  std::int32_t width_, height_;
  controls::ControlValues values_;       // frei0r values, by control ID
  Slot slots_[2];                        // kPngLayer, kMatteLayer
  std::vector<std::uint32_t> in_, out_;  // the frame in the renderer's byte order
  std::shared_ptr<BandPool> pool_;
};

}  // namespace ostra::frei0r
