// Directories on Windows: names looked at through handles opened for their attributes, listings,
// the free room of a volume, and files made in a directory under a temporary name.
#include "platform/Directory.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/Shared.h"
#include "platform/Win32.h"

namespace tarnwick {

namespace {

// What is at `path`: opened for its attributes only, sharing everything.
std::optional<TFileInfo> LookUpPath(const std::filesystem::path& path, bool followLinks) {
  const std::wstring wide = Wide(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD found = ::GetFileAttributesW(wide.c_str());
    // A link that leads nowhere.
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT)) {
      TFileInfo link;
      link.Kind = TFileKind::Link;
      return link;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    ThrowFileError("Cannot look at", path, ErrnoOf(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(handle, &info);
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  if (!ok) ThrowFileError("Cannot look at", path, LastErrno());
  TFileInfo file;
  file.Device = info.dwVolumeSerialNumber;
  file.Inode = Join(info.nFileIndexHigh, info.nFileIndexLow);
  if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    file.Kind = TFileKind::Link;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    file.Kind = TFileKind::Directory;
  else if (type == FILE_TYPE_DISK) {
    file.Kind = TFileKind::Regular;
    file.Size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  }
  return file;
}

}  // namespace

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  try {
    const std::optional<TFileInfo> first = LookUpPath(a, true), second = LookUpPath(b, true);
    return first && second && first->Kind != TFileKind::Link && first->Device == second->Device &&
           first->Inode == second->Inode;
  } catch (const TFileError&) {
    return false;
  }
}

std::optional<TFileInfo> LookUp(const std::filesystem::path& path, bool followLinks) {
  return LookUpPath(path, followLinks);
}

std::vector<TDirectoryEntry> ReadDirectory(const std::filesystem::path& directory, bool followLinks) {
  WIN32_FIND_DATAW found{};
  HANDLE listing = ::FindFirstFileW(Wide(directory / "*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) ThrowFileError("Cannot open directory", directory, LastErrno());
  std::vector<TDirectoryEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::filesystem::path entry(found.cFileName);
    // Gone since it was listed: nothing to take.
    std::optional<TFileInfo> info = LookUpPath(directory / entry, followLinks);
    if (info) entries.push_back({Utf8Of(entry), *info});
  } while (::FindNextFileW(listing, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(listing);
  if (error != ERROR_NO_MORE_FILES) ThrowFileError("Cannot read directory", directory, ErrnoOf(error));
  return entries;
}

TOpenDirectory::TOpenDirectory(const std::filesystem::path& directory) : path_(directory) {
  const DWORD found = ::GetFileAttributesW(Wide(directory).c_str());
  if (found == INVALID_FILE_ATTRIBUTES)
    error_ = LastErrno();
  else if (!(found & FILE_ATTRIBUTE_DIRECTORY))
    error_ = ENOTDIR;
}

TOpenDirectory::~TOpenDirectory() = default;

TOpenDirectory::TNameAt TOpenDirectory::LookUpAt(const std::string& name, mode_t) const {
  const std::filesystem::path full = path_ / PathFromUtf8(name);
  TNameAt at;
  at.Attributes = AttributesFor(full);
  if (!at.Exists()) return at;
  try {
    if (const std::optional<TFileInfo> info = LookUpPath(full, false)) {
      at.Device = info->Device;
      at.Inode = info->Inode;
    }
  } catch (const TFileError&) {
    // Not to be opened for its attributes: it is no file this process has open either.
  }
  return at;
}

void TOpenDirectory::RemoveAt(const std::string& name) const {
  ::DeleteFileW(Wide(path_ / PathFromUtf8(name)).c_str());
}

std::optional<TFileInfo> TOpenDirectory::InfoAt(const std::string& name) const {
  return LookUpPath(path_ / PathFromUtf8(name), false);
}

int TOpenDirectory::MakeFolderAt(const std::string& name) const {
  if (::CreateDirectoryW(Wide(path_ / PathFromUtf8(name)).c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS ? EEXIST : ErrnoOf(error);
}

int TOpenDirectory::RenameOverAt(const std::string& from, const std::string& to) const {
  const std::filesystem::path target = path_ / PathFromUtf8(to);
  // A regular file there is replaced by ReplaceFileW, which others may hold open sharing deletion;
  // anything else by a rename, which works on the name: a link is replaced, never followed.
  const DWORD there = ::GetFileAttributesW(Wide(target).c_str());
  const bool regular =
      there != INVALID_FILE_ATTRIBUTES && (there & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return Replace(path_ / PathFromUtf8(from), target, regular);
}

int TOpenDirectory::GiveModeAt(const std::string&, mode_t) const { return 0; }

int TOpenDirectory::SyncFiles() const { return ENOSYS; }

int TOpenDirectory::SyncFileAt(const std::string& name) const {
  HANDLE handle = ::CreateFileW(Wide(path_ / PathFromUtf8(name)).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  const int error = ::FlushFileBuffers(handle) ? 0 : LastErrno();
  ::CloseHandle(handle);
  return error;
}

void TOpenDirectory::Sync() const {}  // each rename is written through

std::size_t OpenFilesLimit() { return 8192; }

void ReserveDescriptors(std::size_t) {}

std::optional<TFreeRoom> FreeRoomIn(const std::filesystem::path& directory) {
  const std::wstring wide = Wide(directory.empty() ? std::filesystem::path(".") : directory);
  ULARGE_INTEGER freeToCaller{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &freeToCaller, &total, &free)) return std::nullopt;
  TFreeRoom room;
  room.Bytes = freeToCaller.QuadPart;
  // Files take whole clusters of the volume that holds the directory.
  std::wstring root(MAX_PATH + 1, L'\0');
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (::GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
      ::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    room.BlockSize = std::max<std::uint64_t>(std::uint64_t{sectorsPerCluster} * bytesPerSector, 1);
  return room;
}

std::string FileNameKey(std::string_view utf8) {
  std::wstring wide = PathFromUtf8(utf8).wstring();
  ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Utf8Of(std::filesystem::path(wide));
}

std::optional<std::string> NameRefusedBySystem(std::string_view name) {
  const std::size_t at = name.find_first_of("<>:\"|?*");
  if (at == std::string_view::npos) return WindowsDeviceNameReason(name);
  return std::string("it holds \"") + name[at] + "\"";
}

std::unique_ptr<TFileInDirectory> TFileInDirectory::CreateUnnamed(const TOpenDirectory&, const std::filesystem::path&,
                                                                  mode_t, const std::string&) {
  return nullptr;
}

std::unique_ptr<TFileInDirectory> TFileInDirectory::CreateNamed(const TOpenDirectory& directory,
                                                                const std::filesystem::path& target,
                                                                std::string tempName) {
  // CREATE_NEW fails on any name that is there, a link included: nothing is ever opened through one.
  HANDLE handle = ::CreateFileW(Wide(directory.Path() / PathFromUtf8(tempName)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("Cannot create file", target, LastErrno());
  const int fd = DescriptorOf(handle, _O_RDWR | _O_BINARY);
  if (fd < 0) ThrowFileError("Cannot create file", target, EMFILE);
  return std::make_unique<TFileInDirectory>(directory, fd, target, std::move(tempName));
}

void TFileInDirectory::MakePrivate() {}  // no one else may open it while it is open

bool TFileInDirectory::PlaceNew(const std::string& name, mode_t) {
  const std::wstring to = Wide(directory_.Path() / PathFromUtf8(name));
  // Without MOVEFILE_REPLACE_EXISTING: a name taken, in any letter case, is left as it is.
  if (!::MoveFileExW(Wide(directory_.Path() / PathFromUtf8(tempName_)).c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    ThrowFileError("Cannot create file", file_.Path(), ErrnoOf(error));
  }
  named_ = true;
  // A failed close takes the name away again, so that no file of unknown content stays under it.
  try {
    file_.Close();
  } catch (const TFileError&) {
    ::DeleteFileW(to.c_str());
    throw;
  }
  return true;
}

void TFileInDirectory::NameTemporarily(const std::string&) {}  // named from the start

int TFileInDirectory::ReplaceAt(const std::string& tempName, const std::string& name, mode_t, std::mutex& naming) {
  std::lock_guard lock(naming);
  NameTemporarily(tempName);
  // Closed before the rename: ReplaceFileW replaces only a file that no handle holds without
  // sharing deletion, its own included.
  file_.Close();
  const int error = directory_.RenameOverAt(tempName_, name);
  if (error == 0) named_ = true;
  return error;
}

}  // namespace tarnwick
