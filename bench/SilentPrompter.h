// Helpers of the in-process benchmarks: a prompter that answers without a person, and timing.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "prompt/Prompter.h"

namespace tarnwick::bench {

// Every open dialog gives one preset path, every other question is cancelled, and messages are
// counted so that a refused load is noticed.
class TSilentPrompter : public IPrompter {
 public:
  std::string OpenPath;                // the answer of every open dialog
  std::vector<std::string> OpenPaths;  // the answer of every dialog that opens several files
  int Messages = 0;

  TAnswer Message(TMessageKind, const std::string&, TButtons) override {
    ++Messages;
    return TAnswer::Cancel;
  }
  std::optional<std::string> InputText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFile(const TFileDialog&) override {
    if (OpenPath.empty()) return std::nullopt;
    return OpenPath;
  }
  std::vector<std::string> OpenFiles(const TFileDialog&) override { return OpenPaths; }
  std::optional<std::string> SaveFile(const TFileDialog&) override { return std::nullopt; }
  std::optional<std::string> PickDirectory(const std::string&) override { return std::nullopt; }
  std::optional<std::string> Description(const std::string&) override { return std::nullopt; }
};

// The median of `times` (at least one).
inline double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

// How long `body` takes, in milliseconds.
template <typename TBody>
double TimedMs(TBody&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of `runs` timings of `body`, in milliseconds.
template <typename TBody>
double MedianMs(int runs, TBody&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(TimedMs(body));
  return Median(std::move(times));
}

// Peak resident size of this process so far, in KiB.
inline long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace tarnwick::bench
