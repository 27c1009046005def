// The one way tests point the system's temporary directory elsewhere.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Points TMPDIR (on Windows TMP, which GetTempPathW reads first) at `directory` for the lifetime of
// the object, then puts back what was there. Child processes started meanwhile inherit it.
class TScopedTmpDir {
 public:
  explicit TScopedTmpDir(const std::filesystem::path& directory) {
    if (const char* old = std::getenv(kVariable)) old_ = old;
    Set(directory.string().c_str());
  }
  ~TScopedTmpDir() { Set(old_ ? old_->c_str() : nullptr); }
  TScopedTmpDir(const TScopedTmpDir&) = delete;
  TScopedTmpDir& operator=(const TScopedTmpDir&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* kVariable = "TMP";
  // An empty value removes the variable there.
  static void Set(const char* value) { ::_putenv_s(kVariable, value ? value : ""); }
#else
  static constexpr const char* kVariable = "TMPDIR";
  static void Set(const char* value) {
    if (value)
      ::setenv(kVariable, value, 1);
    else
      ::unsetenv(kVariable);
  }
#endif
  std::optional<std::string> old_;
};

}  // namespace tarnwick::testing
