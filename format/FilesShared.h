// What both implementations of format/Files use: the texts of their errors and the placement's
// refusals and copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "format/Files.h"

namespace tarnwick {

// The path in double quotes, as the error texts show it.
std::string Quoted(const std::filesystem::path& path);
// Why a file that is no longer the version that was read is not used.
std::string ChangedSinceRead(const std::filesystem::path& path);

// A placement that happened: `stamp` is the version now at the target.
TPlaceResult Placed(const TFileStamp& stamp);
// A placement that did not happen, and why.
TPlaceResult NotPlaced(TPlaceResult::TStatus status, std::string reason);
// The refusal to put a file at a target with these attributes (read-only, a directory, not a
// regular file); nothing when it may be replaced.
std::optional<TPlaceResult> RefusedPlacement(const TPlacedAttributes& attributes, const std::filesystem::path& target);
// Puts a copy of `size` bytes of the open file `sourceFd` at `target` through a TReplacingOutput:
// the placement across file systems.
TPlaceResult CopiedInPlace(int sourceFd, const std::filesystem::path& source, std::uint64_t size,
                           const std::filesystem::path& target);
// The same for the whole file at `source`, opened here; one that cannot be opened is not placed.
TPlaceResult CopiedInPlace(const std::filesystem::path& source, const std::filesystem::path& target);

// The file a placement replaces, opened and locked while the placement checks its version and
// puts the new file in place (flock on POSIX, LockFileEx of one byte far past its end on Windows);
// the lock goes with this.
class TLockedTarget {
 public:
  TLockedTarget() = default;
  ~TLockedTarget();
  TLockedTarget(const TLockedTarget&) = delete;
  TLockedTarget& operator=(const TLockedTarget&) = delete;

  // True when `target` is the version `expected`, checked once the lock is held: the locked file
  // is that version and the name still names it. Blocks while another placement holds the lock.
  bool LockIfStill(const std::filesystem::path& target, const TFileStamp& expected);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; none while null
#else
  int fd_ = -1;
#endif
};

// How every placement begins: with `replacing`, the lock on `target` taken in `locked` and its
// version checked under it; then the attributes of the target, which may refuse it. The outcome
// when the placement ends here, else nothing.
std::optional<TPlaceResult> BeginPlacement(TLockedTarget& locked, const std::filesystem::path& target,
                                           const std::optional<TFileStamp>& replacing, TPlacedAttributes& attributes);

}  // namespace tarnwick
