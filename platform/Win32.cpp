// Errors, text, handles and versions as the Windows files of the platform layer use them.
#include "platform/Win32.h"

#include <algorithm>
#include <cerrno>

namespace tarnwick {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;  // FileErrorMessage: "it is open in another program"
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

namespace {

bool Prefixed(std::wstring_view wide) { return wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"); }

// `wide` made whole by the system (GetFullPathNameW); as it is when the system cannot.
std::wstring Whole(const std::wstring& wide) {
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return wide;  // left for the call itself to refuse
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length + 1);
  }
}

// A whole path with the prefix of long paths where it needs one.
std::wstring WithPrefix(std::wstring full) {
  if (full.size() < kLongPath || Prefixed(full)) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::wstring Wide(const std::filesystem::path& path) {
  std::wstring wide = path.wstring();
  if (wide.size() < kLongPath || Prefixed(wide)) return wide;
  return WithPrefix(Whole(wide));
}

std::wstring WideWhole(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  return Prefixed(wide) ? wide : WithPrefix(Whole(wide));
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

int DescriptorOf(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

bool StampOf(HANDLE handle, TFileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  const std::uint64_t written = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  stamp.Device = info.dwVolumeSerialNumber;
  stamp.Inode = Join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.Size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.ChangedSeconds = static_cast<std::int64_t>(written / 10'000'000);
  stamp.ChangedNanoseconds = static_cast<std::int64_t>(written % 10'000'000) * 100;
  return true;
}

std::int64_t ReadHandleAt(HANDLE handle, std::uint64_t offset, unsigned char* into, std::size_t size, int& error) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED where = At(offset + done);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    if (!::ReadFile(handle, into + done, asked, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      error = LastErrno();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool HeldOpenElsewhere(const std::filesystem::path& path) {
  // Deletion is what a replacement needs, and what a program that shares nothing keeps from others.
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int Replace(const std::filesystem::path& source, const std::filesystem::path& target, bool targetExists) {
  // ReplaceFileW takes whole paths: with relative ones it fails on some systems after it has moved
  // the replaced file away.
  const std::wstring from = WideWhole(source), to = WideWhole(target);
  // Asked first: ReplaceFileW may have made its backup file beside the target (an empty "rf*.tmp")
  // before it finds the target held, and leaves it there.
  if (targetExists && HeldOpenElsewhere(target)) return EBUSY;
  if (targetExists) {
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED)
      return EBUSY;
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  const int error = LastErrno();
  // A rename over a file that another program holds open is told as denied access.
  return error == EACCES && targetExists && HeldOpenElsewhere(target) ? EBUSY : error;
}

}  // namespace tarnwick
