// The progress line of the commands that copy: on standard error, only when it is a terminal and
// the work is large or slow.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/Progress.h"

namespace tarnwick::cli {

// Work of more bytes than this shows its line from the start; smaller work once it has run a second.
inline constexpr std::uint64_t kLargeWork = std::uint64_t{64} << 20;

// "combine: 12.5 of 130.0 MiB (9%)", redrawn in place at most ten times a second, and ended with a
// line break once the work is done or given up, so what is printed next starts on its own line.
class TProgressLine {
 public:
  explicit TProgressLine(std::string_view command);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // The watcher to hand to a writer; it refers to this object.
  TProgress Watcher();
  void Update(std::uint64_t done, std::uint64_t total);

 private:
  void Draw(std::uint64_t done, std::uint64_t total);
  void End();

  std::string command_;
  bool terminal_ = false;
  bool shown_ = false;
  bool ended_ = false;
  std::size_t drawnLength_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

// The text of the line, without the carriage return: "12.5 of 130.0 MiB (9%)".
std::string ProgressText(std::string_view command, std::uint64_t done, std::uint64_t total);

}  // namespace tarnwick::cli
