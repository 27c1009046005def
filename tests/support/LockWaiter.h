// Waiting, in a test, until some thread or process is blocked on the advisory lock of a file.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarnwick::testing {

// True once the kernel's lock table (/proc/locks) shows someone waiting for the flock of `file`,
// false when nobody does within `waitMs`. A test that holds the lock learns this way, without
// guessing at times, that the code under test has reached the lock and waits for it.
inline bool SomeoneWaitsForLock(const std::filesystem::path& file, int waitMs = 20000) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  do {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace tarnwick::testing
