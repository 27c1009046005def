// What the Windows files of the platform layer share: errors as errno, UTF-16 paths, C runtime
// descriptors over handles, versions of handles, positional reads, the rename over a file.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/File.h"

namespace tarnwick {

// The errno of the same meaning as a Windows error, so that the texts match the POSIX build's.
int ErrnoOf(DWORD error);
inline int LastErrno() { return ErrnoOf(::GetLastError()); }

// `path` as the wide calls take it. One of kLongPath characters or more is made whole (absolute, with
// "\\" separators, "." and ".." resolved) and given the prefix "\\?\" ("\\?\UNC\" for
// "\\server\share\..."), without which those calls refuse it; a shorter path is as it is.
std::wstring Wide(const std::filesystem::path& path);
// Where the wide calls stop taking a path without the prefix: MAX_PATH (260) less the 12 that a
// directory must leave for an 8.3 name inside it.
inline constexpr std::size_t kLongPath = MAX_PATH - 12;
// `path` made whole (absolute, as GetFullPathNameW makes it), with the prefix where it is long.
std::wstring WideWhole(const std::filesystem::path& path);
// True when another program holds the file at `path` open without letting others delete it, so
// that it can be neither replaced nor removed while it does.
bool HeldOpenElsewhere(const std::filesystem::path& path);
// UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string Utf8(std::wstring_view wide);

inline HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }
// A C runtime descriptor over `handle`, which it then owns; -1 (and the handle closed) on failure.
int DescriptorOf(HANDLE handle, int flags);

inline std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }
bool StampOf(HANDLE handle, TFileStamp& stamp);

inline OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}
// Reads up to `size` bytes at `offset` of `handle`; the count, or -1 with the errno in `error`.
std::int64_t ReadHandleAt(HANDLE handle, std::uint64_t offset, unsigned char* into, std::size_t size, int& error);

// Opens `path` for reading as every reader here shares it: reading and deletion (writing too for a
// memory file, whose writer holds it open for writing). With `reparsePoint` a reparse point (a
// link) at the path is opened itself, not followed.
HANDLE OpenForReading(const std::filesystem::path& path, bool reparsePoint = false);

// Puts the closed file `source` at `target`: ReplaceFileW over a file there (its attributes kept),
// else a rename. 0 or the errno.
int Replace(const std::filesystem::path& source, const std::filesystem::path& target, bool targetExists);

}  // namespace tarnwick
#endif
