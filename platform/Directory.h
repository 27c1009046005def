// Directories and the names in them: what a name holds, listings, the free room of a file system, and
// the directory opened to make files in that get their names only once complete.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick {

// Makes `directory` and every missing folder above it; one that is there already is left as it is.
// Throws TFileError "Cannot create folder ..." (also when something other than a folder is there).
void MakeDirectories(const std::filesystem::path& directory);

// True when `a` and `b` name the same existing file (same device and inode).
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// What a name in the file system holds.
enum class TFileKind { Regular, Directory, Link, Other };
struct TFileInfo {
  TFileKind Kind = TFileKind::Other;
  std::uint64_t Size = 0;  // of a regular file
  std::uint64_t Device = 0, Inode = 0;
};
// What is at `path` (a link followed, or with `followLinks` false, the link itself); nothing when
// nothing is there. A link that leads nowhere is a Link. Other failures throw TFileError.
std::optional<TFileInfo> LookUp(const std::filesystem::path& path, bool followLinks = true);

struct TDirectoryEntry {
  std::string Name;  // the bytes of the name, as the directory holds them
  TFileInfo Info;    // as LookUp gives it
};
// The entries of `directory` but "." and "..", in the order the directory lists them; each looked at
// as LookUp looks (a dangling link stays a Link). Throws TFileError when it cannot be read.
std::vector<TDirectoryEntry> ReadDirectory(const std::filesystem::path& directory, bool followLinks);

// A directory opened to make files in and to rename them there by their names (UTF-8), as the
// extraction does. On POSIX it is a descriptor (a path descriptor where the directory may be
// written but not listed), and names are taken relative to it; on Windows it is the directory's
// path, and names are joined to it.
class TOpenDirectory {
 public:
  explicit TOpenDirectory(const std::filesystem::path& directory);  // Error() tells when it cannot be opened
  ~TOpenDirectory();
  TOpenDirectory(const TOpenDirectory&) = delete;
  TOpenDirectory& operator=(const TOpenDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  int Error() const { return error_; }  // the errno of a failed open, else 0
#ifndef _WIN32
  int Fd() const { return fd_; }
#endif

  // What holds `name`, looked at without following a link: the attributes a file put there takes
  // over (TPlacedAttributes; TargetExists false when nothing is there) and which file it is.
  // On Windows a link is any reparse point, and names that differ only in letter case are one.
  struct TNameAt {
    TPlacedAttributes Attributes;
    std::uint64_t Device = 0, Inode = 0;
    bool Exists() const { return Attributes.TargetExists; }
  };
  TNameAt LookUpAt(const std::string& name, mode_t newFileMode) const;
  // What is at `name` (a path below the directory), looked at without following a link, as
  // LookUp looks: one fstatat. Nothing when nothing is there; other failures throw TFileError.
  std::optional<TFileInfo> InfoAt(const std::string& name) const;
  // Makes the folder `name` (a path below the directory, whose parent is there): 0, or the errno
  // (EEXIST when anything holds the name already).
  int MakeFolderAt(const std::string& name) const;
  void RemoveAt(const std::string& name) const;
  // Renames `from` over `to`, replacing a file or link there, never following one: 0 or the errno.
  // On Windows ReplaceFileW over a regular file (which others may hold open, sharing deletion),
  // else MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
  int RenameOverAt(const std::string& from, const std::string& to) const;
  // Gives the file `name` the bits `mode`; 0 or the errno. On Windows it does nothing.
  int GiveModeAt(const std::string& name, mode_t mode) const;
  // Flushes every file written on the directory's file system to the disk (syncfs): 0 or the errno.
  // On Windows there is no such flush (ENOSYS): each file is flushed by SyncFileAt.
  int SyncFiles() const;
  // Flushes the file `name` to the disk: 0 or the errno.
  int SyncFileAt(const std::string& name) const;
  // Makes the creations and renames in it durable (SyncDirectory).
  void Sync() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

// The room a file system has left for this process: files take whole blocks of BlockSize bytes.
struct TFreeRoom {
  std::uint64_t Bytes = 0;
  std::uint64_t BlockSize = 1;
  std::optional<std::uint64_t> Files;  // free inodes; nothing where the file system sets no limit
};
// The room of the file system that holds `directory` (statvfs); nothing when it cannot be told.
// On Windows GetDiskFreeSpaceExW (the bytes free to this user) and the volume's cluster size; no
// limit on files.
std::optional<TFreeRoom> FreeRoomIn(const std::filesystem::path& directory);
// How many files this process may hold open at once (the soft RLIMIT_NOFILE; 512 where it sets
// none). On Windows 8192, the C runtime's limit of descriptors.
std::size_t OpenFilesLimit();
// Makes room in the process's table of descriptors for `count` more open files, within
// OpenFilesLimit, so that holding them open later does not grow the table step by step: each step
// taken while other threads share the table waits until all of them are past any use of the old
// one (about 25 ms each here), one step taken before them costs nothing. On Windows it does nothing.
void ReserveDescriptors(std::size_t count);

// Whether the file system takes names that differ only in letter case for one name: on Windows.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif
// The UTF-8 file name in capitals as the system compares names (on Windows CharUpperBuffW), so
// that two names are one name there when their keys are equal. On POSIX the name as it is.
std::string FileNameKey(std::string_view utf8);
// Why the system takes no file of the name `name`, beyond what UnsafeFileNameReason says: on
// Windows a name holding one of < > : " | ? * (with ":" it would name a stream of another file),
// "it holds \":\"", or a device name (WindowsDeviceNameReason: "con.2da" opens the console). On
// POSIX nothing.
std::optional<std::string> NameRefusedBySystem(std::string_view name);
// Why Windows cannot hold a file named `name` (windows-1252), beyond UnsafeFileNameReason: its part
// before the first dot, trailing spaces taken off, is a device name (con, prn, aux, nul, com1 to
// com9, lpt1 to lpt9, conin$, conout$; letter case ignored), "Windows reserves the device name
// \"con\"". Nothing otherwise: a pure test, the same on every system.
std::optional<std::string> WindowsDeviceNameReason(std::string_view name);
// WindowsDeviceNameReason, or for a name that ends in a dot or a space (which Windows takes off a
// file name) "it ends in a dot", "it ends in a space".
std::optional<std::string> WindowsReservedNameReason(std::string_view name);

// The system offers no way to name an unnamed file after all (no /proc, and linking by descriptor
// refused): the file is to be made again under a temporary name.
struct TCannotLinkUnnamed {};

// A file being made in an open directory for one target, which gets its name there only once
// complete: without a name (O_TMPFILE) or under a hidden temporary name, which goes again when
// this goes out of scope unless the file got its final name or keeps the temporary one for a rename
// over what holds its name (KeepTemporary).
// On Windows there are no unnamed files: each is made under its temporary name (CREATE_NEW, so
// never through a link planted there), open to others for nothing but its own rename.
class TFileInDirectory {
 public:
  // A new, empty unnamed file for `target` with the bits `mode` less the umask (or a default ACL):
  // 0666 for a file that is to be new, 0600 for one that is private until it replaces another.
  // Null when the file system refuses unnamed files (always on Windows), TFileError on another
  // failure. It is made in the folder `folder` below the directory (a path; "." the directory
  // itself), and its names given later are paths below the directory too.
  static std::unique_ptr<TFileInDirectory> CreateUnnamed(const TOpenDirectory& directory,
                                                         const std::filesystem::path& target, mode_t mode = 0666,
                                                         const std::string& folder = ".");
  // A new, empty file for `target` under `tempName`, mode 0600 until it is complete; TFileError.
  static std::unique_ptr<TFileInDirectory> CreateNamed(const TOpenDirectory& directory,
                                                       const std::filesystem::path& target, std::string tempName);
  TFileInDirectory(const TOpenDirectory& directory, int fd, const std::filesystem::path& target, std::string tempName);
  ~TFileInDirectory();
  TFileInDirectory(const TFileInDirectory&) = delete;
  TFileInDirectory& operator=(const TFileInDirectory&) = delete;

  TOutputFile& File() { return file_; }
  bool Unnamed() const { return tempName_.empty(); }
  const std::string& TempName() const { return tempName_; }

  // Gives the complete file the name `name` without replacing anything, then the bits `newFileMode`
  // (a named file's follow the rename) and closes it: false when the name is taken (on Windows
  // also by a name that differs only in letter case). Throws TCannotLinkUnnamed, or TFileError
  // (the name is then taken away again).
  bool PlaceNew(const std::string& name, mode_t newFileMode);
  // Links a complete unnamed file in under `tempName`, private (mode 0600); a named one has its
  // temporary name already. Throws TCannotLinkUnnamed or TFileError.
  void NameTemporarily(const std::string& tempName);
  // The file stays under its temporary name when this goes.
  void KeepTemporary() { named_ = true; }
  // Takes every bit but the owner's off (mode 0600) while it waits, where it has others; on
  // Windows it does nothing.
  void MakePrivate();
  // Puts the complete file in the place of what holds `name`: an unnamed one is linked in under
  // `tempName` (NameTemporarily) and at once renamed over `name`, both while `naming` is held, so
  // that of the files that share it at most one is ever between its link and its rename; then the
  // file gets the bits `mode` (private until then) and is closed. 0, or the errno of a failed
  // rename (the file still under its temporary name) or of a failed change of bits (the file in
  // place, private). Throws TCannotLinkUnnamed, or TFileError. On Windows the file is closed and
  // renamed; there are no bits to give.
  int ReplaceAt(const std::string& tempName, const std::string& name, mode_t mode, std::mutex& naming);

 private:
  const TOpenDirectory& directory_;
  TOutputFile file_;
  std::string tempName_;  // empty: no name yet
  bool named_ = false;    // has its final name, or keeps its temporary one for the rename
  bool private_ = false;  // made with mode 0600, or made so since, and not given other bits
};

#ifndef _WIN32
// Gives the file `name` in the directory `directoryFd` the bits `mode`; 0 or the errno.
int GiveModeAt(int directoryFd, const std::string& name, mode_t mode);
#endif

}  // namespace tarnwick
