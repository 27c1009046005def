// The progress line: when it shows, how it is drawn, and how it ends.
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>

#include "platform/Process.h"

namespace tarnwick::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr auto kSlowWork = std::chrono::seconds(1);

std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string ProgressText(std::string_view command, std::uint64_t done, std::uint64_t total) {
  const std::uint64_t percent = total == 0 ? 100 : (done >= total ? 100 : done * 100 / total);
  return std::string(command) + ": " + Mebibytes(done) + " of " + Mebibytes(total) + " MiB (" +
         std::to_string(percent) + "%)";
}

TProgressLine::TProgressLine(std::string_view command)
    : command_(command), terminal_(IsTerminal(2)), start_(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() { End(); }

TProgress TProgressLine::Watcher() {
  if (!terminal_) return {};
  return [this](std::uint64_t done, std::uint64_t total) { Update(done, total); };
}

void TProgressLine::Update(std::uint64_t done, std::uint64_t total) {
  if (!terminal_ || ended_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = done >= total;
  if (!shown_) {
    // Small quick work says nothing, also when it ends.
    if (total <= kLargeWork && now - start_ < kSlowWork) return;
    shown_ = true;
  } else if (!finished && now - drawn_ < kRedrawEvery) {
    return;
  }
  drawn_ = now;
  Draw(done, total);
  if (finished) End();
}

void TProgressLine::Draw(std::uint64_t done, std::uint64_t total) {
  // Padding clears what a longer earlier text left.
  const std::string text = ProgressText(command_, done, total);
  const std::size_t width = std::max(text.size(), drawnLength_);
  drawnLength_ = text.size();
  WriteOut(stderr, "\r" + text + std::string(width - text.size(), ' '));
  std::fflush(stderr);
}

void TProgressLine::End() {
  if (ended_) return;
  ended_ = true;
  if (shown_) WriteOut(stderr, "\n");
}

}  // namespace tarnwick::cli
