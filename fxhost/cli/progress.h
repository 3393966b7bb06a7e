// The run's lines on stderr: messages, each on a line of its own, and on a
// terminal a progress line that stays last and is redrawn in place.
#pragma once

#include <mutex>
#include <string>

namespace fxhost::cli {

// "frame 12: ", the prefix of a message about one frame.
std::string FrameText(int frame);

// "12.3 s" under a minute, else "m:ss".
std::string Seconds(double s);

class Console {
 public:
  // "fxhost: message" on a line of its own (after ending the progress line).
  void Print(const std::string& message);
  // Redraws the progress line: frames done of total after secs seconds,
  // with the rate and the time left.
  void ShowProgress(int done, int total, double secs);
  // Ends the progress line, when one is shown.
  void EndProgressLine();

 private:
  void EndProgressLineLocked();

  std::mutex print_;  // stderr lines
  bool line_open_ = false;
};

}  // namespace fxhost::cli
