// Directories over POSIX calls: names looked at and listed relative to a descriptor, the free room,
// and files made in an open directory that get their names only once complete.
#include "platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Posix.h"
#include "platform/Shared.h"

namespace tarnwick {

std::unique_ptr<TFileInDirectory> TFileInDirectory::CreateUnnamed(const TOpenDirectory& directory,
                                                                  const std::filesystem::path& target, mode_t mode,
                                                                  const std::string& folder) {
  // The kernel takes the umask (or a default ACL) off the bits given here, as for any new file.
  const int fd = OpenUnnamedAt(directory.Fd(), folder.c_str(), mode);
  if (fd < 0) {
    if (!UnnamedRefused(errno)) ThrowFileError("Cannot create file", target, errno);
    return nullptr;
  }
  auto file = std::make_unique<TFileInDirectory>(directory, fd, target, std::string());
  file->private_ = (mode & 0077) == 0;
  return file;
}

std::unique_ptr<TFileInDirectory> TFileInDirectory::CreateNamed(const TOpenDirectory& directory,
                                                                const std::filesystem::path& target,
                                                                std::string tempName) {
  const int fd = OpenNamedScratchAt(directory.Fd(), tempName.c_str());
  if (fd < 0) ThrowFileError("Cannot create file", target, errno);
  auto file = std::make_unique<TFileInDirectory>(directory, fd, target, std::move(tempName));
  file->private_ = true;
  return file;
}

void TFileInDirectory::MakePrivate() {
  if (private_) return;
  if (::fchmod(file_.Fd(), 0600) != 0) ThrowFileError("Cannot create file", file_.Path(), errno);
  private_ = true;
}

int TFileInDirectory::ReplaceAt(const std::string& tempName, const std::string& name, mode_t mode, std::mutex& naming) {
  const int directoryFd = directory_.Fd();
  // The file replaced is held open across the rename, so that its blocks are freed when it is
  // closed here, outside the lock and the rename (as RenameOverAt does).
  const int replaced = ::openat(directoryFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  int error = 0;
  try {
    std::lock_guard lock(naming);
    NameTemporarily(tempName);
    error = ::renameat(directoryFd, tempName_.c_str(), directoryFd, name.c_str()) == 0 ? 0 : errno;
  } catch (...) {
    if (replaced >= 0) ::close(replaced);
    throw;
  }
  if (replaced >= 0) ::close(replaced);
  if (error != 0) return error;
  named_ = true;
  // Private until it has its name: its bits follow the rename.
  error = ::fchmod(file_.Fd(), mode) == 0 ? 0 : errno;
  file_.Close();
  return error;
}

namespace {

// Links the unnamed file `fd` in as `name`, never over anything there; 0 or the errno.
int LinkUnnamedOrThrow(int fd, int directoryFd, const std::string& name) {
  const int error = LinkUnnamedAt(fd, directoryFd, name.c_str());
  if (error != 0 && LinkRefused(error)) throw TCannotLinkUnnamed{};
  return error;
}

}  // namespace

bool TFileInDirectory::PlaceNew(const std::string& name, mode_t newFileMode) {
  const int directoryFd = directory_.Fd();
  const int error = Unnamed() ? LinkUnnamedOrThrow(file_.Fd(), directoryFd, name)
                              : RenameKeepingAt(directoryFd, tempName_.c_str(), name.c_str());
  if (error == EEXIST) return false;
  if (error != 0) ThrowFileError("Cannot create file", file_.Path(), error);
  named_ = true;
  // A named file is private until it has its name: a new file's bits follow the rename.
  if (!Unnamed() && ::fchmod(file_.Fd(), newFileMode) != 0) {
    const int failed = errno;
    ::unlinkat(directoryFd, name.c_str(), 0);
    ThrowFileError("Cannot create file", file_.Path(), failed);
  }
  // A failed close takes the name away again, so that no file of unknown content stays under it.
  try {
    file_.Close();
  } catch (const TFileError&) {
    ::unlinkat(directoryFd, name.c_str(), 0);
    throw;
  }
  return true;
}

void TFileInDirectory::NameTemporarily(const std::string& tempName) {
  if (!Unnamed()) return;
  MakePrivate();
  if (const int error = LinkUnnamedOrThrow(file_.Fd(), directory_.Fd(), tempName); error != 0)
    ThrowFileError("Cannot create file", file_.Path(), error);
  tempName_ = tempName;
}

int GiveModeAt(int directoryFd, const std::string& name, mode_t mode) {
  const int fd = ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

TOpenDirectory::TOpenDirectory(const std::filesystem::path& directory) : path_(directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not listed can still be written through a path handle.
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

TOpenDirectory::~TOpenDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

TOpenDirectory::TNameAt TOpenDirectory::LookUpAt(const std::string& name, mode_t newFileMode) const {
  struct stat info {};
  const bool exists = ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  struct stat linked {};
  const bool followed = exists && S_ISLNK(info.st_mode) && ::fstatat(fd_, name.c_str(), &linked, 0) == 0;
  TNameAt at;
  at.Attributes = AttributesFrom(exists ? &info : nullptr, newFileMode, followed ? &linked : nullptr);
  if (exists) {
    at.Device = static_cast<std::uint64_t>(info.st_dev);
    at.Inode = static_cast<std::uint64_t>(info.st_ino);
  }
  return at;
}

void TOpenDirectory::RemoveAt(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

int TOpenDirectory::MakeFolderAt(const std::string& name) const {
  return ::mkdirat(fd_, name.c_str(), 0777) == 0 ? 0 : errno;
}

int TOpenDirectory::RenameOverAt(const std::string& from, const std::string& to) const {
  // The file replaced is held open across the rename: its blocks are then freed when it is
  // closed, by this thread alone, not inside the rename, which holds the directory's lock (less
  // than half the time, measured for 5,000 renames over files of 2 KiB on 4 threads).
  const int replaced = ::openat(fd_, to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const int error = ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
  if (replaced >= 0) ::close(replaced);
  return error;
}

int TOpenDirectory::GiveModeAt(const std::string& name, mode_t mode) const {
  return tarnwick::GiveModeAt(fd_, name, mode);
}

int TOpenDirectory::SyncFiles() const { return ::syncfs(fd_) == 0 ? 0 : errno; }

int TOpenDirectory::SyncFileAt(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

void TOpenDirectory::Sync() const {
  if (fd_ < 0 || ::fsync(fd_) != 0) SyncDirectory(path_);
}

std::size_t OpenFilesLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 512;
  return static_cast<std::size_t>(files.rlim_cur);
}

void ReserveDescriptors(std::size_t count) {
  const int probe = ::open("/", O_PATH | O_CLOEXEC);
  if (probe < 0) return;
  // The table grows to hold the highest descriptor asked for, and never shrinks.
  const std::size_t limit = OpenFilesLimit();
  const std::size_t highest = std::min(static_cast<std::size_t>(probe) + std::min(count, limit), limit - 1);
  if (highest > static_cast<std::size_t>(probe)) {
    const int reserved = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (reserved >= 0) ::close(reserved);
  }
  ::close(probe);
}

std::optional<TFreeRoom> FreeRoomIn(const std::filesystem::path& directory) {
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  TFreeRoom room{std::uint64_t{info.f_bavail} * block, std::max<std::uint64_t>(block, 1), std::nullopt};
  // A file system that makes inodes as it needs them (f_files 0) sets no limit on their number.
  if (info.f_files != 0) room.Files = std::uint64_t{info.f_favail};
  return room;
}

std::string FileNameKey(std::string_view utf8) { return std::string(utf8); }

std::optional<std::string> NameRefusedBySystem(std::string_view) { return std::nullopt; }

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat x {};
  struct stat y {};
  if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

namespace {

TFileInfo InfoFrom(const struct stat& info) {
  TFileInfo file;
  file.Kind = S_ISREG(info.st_mode)   ? TFileKind::Regular
              : S_ISDIR(info.st_mode) ? TFileKind::Directory
              : S_ISLNK(info.st_mode) ? TFileKind::Link
                                      : TFileKind::Other;
  if (file.Kind == TFileKind::Regular) file.Size = static_cast<std::uint64_t>(info.st_size);
  file.Device = static_cast<std::uint64_t>(info.st_dev);
  file.Inode = static_cast<std::uint64_t>(info.st_ino);
  return file;
}

// fstatat of `name` in `directoryFd` (AT_FDCWD: a path), following links when asked; a link that
// leads nowhere is looked at as the link. Nothing when nothing is there.
std::optional<TFileInfo> LookUpAt(int directoryFd, const char* name, bool followLinks,
                                  const std::filesystem::path& shown) {
  struct stat info {};
  if (::fstatat(directoryFd, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return InfoFrom(info);
  if (followLinks && (errno == ENOENT || errno == ELOOP) &&
      ::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
    return InfoFrom(info);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  ThrowFileError("Cannot open file", shown, errno);
}

}  // namespace

std::optional<TFileInfo> LookUp(const std::filesystem::path& path, bool followLinks) {
  return LookUpAt(AT_FDCWD, path.c_str(), followLinks, path);
}

std::optional<TFileInfo> TOpenDirectory::InfoAt(const std::string& name) const {
  return tarnwick::LookUpAt(fd_, name.c_str(), false, path_ / name);
}

std::vector<TDirectoryEntry> ReadDirectory(const std::filesystem::path& directory, bool followLinks) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowFileError("Cannot open directory", directory, errno);
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    ThrowFileError("Cannot open directory", directory, error);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  std::vector<TDirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) ThrowFileError("Cannot read directory", directory, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Gone since it was listed: nothing to take.
    std::optional<TFileInfo> info = LookUpAt(fd, entry->d_name, followLinks, directory / name);
    if (info) entries.push_back({std::string(name), *info});
  }
  return entries;
}

}  // namespace tarnwick
