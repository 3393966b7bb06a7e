/*
 * Formats frame prefixes and durations, and writes the run's stderr output through Console, whose
 * mutex serializes messages and the progress line so a message first ends an open progress line
 * instead of overwriting it.
 */
#include "fxhost/cli/progress.h"

#include <cstdio>

namespace fxhost::cli {

std::string FrameText(int frame) { return "frame " + std::to_string(frame) + ": "; }

// Under a minute one decimal ("12.3 s"), else minutes and zero-padded seconds: 125 gives "2:05".
std::string Seconds(double s) {
  char buf[32];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  else
    std::snprintf(buf, sizeof buf, "%d:%02d", int(s) / 60, int(s) % 60);
  return buf;
}

void Console::Print(const std::string& message) {
  std::lock_guard<std::mutex> lock(print_);
  EndProgressLineLocked();
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
}

void Console::ShowProgress(int done, int total, double secs) {
  std::string line = "rendered " + std::to_string(done) + "/" + std::to_string(total) + " frames";
  if (done > 0 && secs > 0) {
    const double rate = done / secs;
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.1f frames/s, ", rate);
    // Time left is the remaining frames over the rate so far: 10 of 40 in 5 s is 2 frames/s, "15.0
    // s left".
    line += buf + Seconds((total - done) / rate) + " left";
  }
  std::lock_guard<std::mutex> lock(print_);
  // "\r" returns to column 0 and "\033[K" erases what a longer previous line left.
  std::fprintf(stderr, "\rfxhost: %s\033[K", line.c_str());
  std::fflush(stderr);
  line_open_ = true;
}

void Console::EndProgressLine() {
  std::lock_guard<std::mutex> lock(print_);
  EndProgressLineLocked();
}

// Caller holds print_.
void Console::EndProgressLineLocked() {
  if (line_open_) std::fputc('\n', stderr);
  line_open_ = false;
}

}  // namespace fxhost::cli
