// Helpers of the archive tests: a window that records the write lock, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "prompt/Prompter.h"
#include "prompt/WriteWindow.h"

namespace tarnwick::testing {

// Records BeginWrite/EndWrite and what the Busy flag was while the write ran.
class TFakeWindow : public IWriteWindow {
 public:
  explicit TFakeWindow(const bool* busy = nullptr) : busy_(busy) {}
  int Begun = 0;
  int Ended = 0;
  bool BusyWhileWriting = false;
  void BeginWrite() override {
    ++Begun;
    BusyWhileWriting = busy_ && *busy_;
  }
  void EndWrite() override { ++Ended; }
  void Watch(const bool* busy) { busy_ = busy; }

 private:
  const bool* busy_;
};

inline std::string ReadText(const std::filesystem::path& path) {
  auto bytes = ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

inline std::size_t CountFiles(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

}  // namespace tarnwick::testing
