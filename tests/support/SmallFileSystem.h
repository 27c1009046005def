// A small file system for tests of what happens when the disk has no room.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Runs `body` in a child process that has a mount namespace of its own, with a tmpfs of `size`
// ("1m") mounted at `mountPoint` there; nothing outside the child sees the mount. Gives the child's
// exit status (body's result), or nothing when the namespace or the mount cannot be made here.
inline std::optional<int> InSmallFileSystem(const std::filesystem::path& mountPoint, const std::string& size,
                                            const std::function<int()>& body) {
  constexpr int kCannotMount = 77;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const std::string options = "size=" + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tarnwick-test", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
      ::_exit(kCannotMount);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotMount)
    return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tarnwick::testing
