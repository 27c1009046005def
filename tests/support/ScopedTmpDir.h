// The one way tests point the system's temporary directory elsewhere.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Points TMPDIR at `directory` for the lifetime of the object, then puts back what was there.
class TScopedTmpDir {
 public:
  explicit TScopedTmpDir(const std::filesystem::path& directory) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~TScopedTmpDir() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TScopedTmpDir(const TScopedTmpDir&) = delete;
  TScopedTmpDir& operator=(const TScopedTmpDir&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tarnwick::testing
