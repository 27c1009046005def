// Files opened for reading and writing: RAII handles, their versions, the bounded file-to-file copy,
// files in memory, and the text of paths and of file errors.
//
// The platform layer (this folder) is the one place with system calls: each header here has a POSIX
// file (NamePosix.cpp: Linux calls, with portable POSIX fallbacks) and a Windows one (NameWin32.cpp);
// Shared.cpp holds what both share. Paths are UTF-8 inside the program; the Windows files hand them
// to the system as UTF-16. Where the two behave differently, the declaration says "On Windows".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Paths and text. A path's text is UTF-8 inside the program. std::filesystem's own conversions
// between a path and a std::string read the code page on Windows (and throw for a name outside
// it), so text becomes a path and a path becomes text through these two; on POSIX they keep the
// bytes as they are.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A failed file operation. The text names the file and the system's reason, for example
// Cannot open file "/x/a.hak": Permission denied
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `what "path": reason-of-errno` (reason from strerror), and the TFileError of it. On Windows the
// system's error codes are first turned into the errno of the same meaning, so the texts are the same;
// a sharing or lock violation there (EBUSY) reads "it is open in another program".
std::string FileErrorMessage(const std::string& what, const std::filesystem::path& path, int errorNumber);
[[noreturn]] void ThrowFileError(const std::string& what, const std::filesystem::path& path, int errorNumber);

// One version of a file: which file it is, its length and when it was last changed. A file written
// anew under the same name (a new inode) or changed in place (length or time) gets another stamp.
// It is taken from the descriptor that was read (TInputFile::Stamp), never by a stat of the path
// before or after: the file at the path may be another one by then. On Windows Device is the volume
// serial number, Inode the file index, and the time the last-write time (to 100 nanoseconds).
struct TFileStamp {
  std::uint64_t Device = 0, Inode = 0, Size = 0;
  std::int64_t ChangedSeconds = 0, ChangedNanoseconds = 0;
  bool operator==(const TFileStamp&) const = default;
};

// A file that is no longer the version that was read: its records would locate other bytes.
class TFileChanged : public TFileError {
 public:
  explicit TFileChanged(const std::filesystem::path& path);  // "\"path\" has changed on disk since it was read"
  TFileChanged(const std::filesystem::path& path, const std::string& message);
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a walk found at a path: the file to be read there, told by its device, inode and size.
struct TFoundFile {
  std::uint64_t Device = 0, Inode = 0, Size = 0;
  bool FollowLinks = false;  // the walk reached it through a link: a link at the path is followed
  bool operator==(const TFoundFile&) const = default;
};

// A file opened for reading, closed on every path out.
class TInputFile {
 public:
  // Throws TFileError "Cannot open file ...", also for a directory, pipe or device (not a regular
  // file), which is refused before anything is read from it. Others may read the file and rename or
  // remove it while it is open, never write it (on Windows: the share modes read and delete).
  explicit TInputFile(const std::filesystem::path& path);
  // Opens the file only as the version `expected`: the opened descriptor is compared with it before
  // a byte is read, and another version throws TFileChanged.
  TInputFile(const std::filesystem::path& path, const TFileStamp& expected);
  // Opens the file `found` at `path`, never a link there unless found.FollowLinks (on Windows any
  // reparse point), and only that file: another device, inode or size throws TFileChanged
  // "\"PATH\" is no longer the file that was found there: it is a link now" (or "it is another
  // file now", "it has 12 bytes, not the 10 it had"), before a byte is read.
  TInputFile(const std::filesystem::path& path, const TFoundFile& found);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }        // length when opened
  const TFileStamp& Stamp() const { return stamp_; }  // the opened descriptor's version
  TFileStamp StampNow() const;  // its version now: another when the file was written since it was opened
  bool WrittenSinceOpened() const { return StampNow() != stamp_; }
  // The descriptor (on Windows a C runtime descriptor over the file's handle, _get_osfhandle).
  int Fd() const { return fd_; }

  // Reads exactly `out.size()` bytes at `offset`; throws TFileError on a short read.
  void ReadAt(std::uint64_t offset, std::span<unsigned char> out) const;
  // Reads up to `out.size()` bytes at `offset`; gives how many were there.
  std::size_t ReadSomeAt(std::uint64_t offset, std::span<unsigned char> out) const;
  // True when the `size` bytes at `offset` are known to hold no data: a hole of a sparse file,
  // which reads as zeros (lseek SEEK_DATA). False where that cannot be told, and on Windows.
  bool IsHole(std::uint64_t offset, std::uint64_t size) const;

 private:
  enum class TLinks { Followed, Refused };
  // Opens as the public constructors do; with TLinks::Refused a link at the path is not followed
  // but refused as TFileChanged.
  TInputFile(const std::filesystem::path& path, TLinks links);

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  TFileStamp stamp_;
};

// A file opened for writing, closed on every path out. Writes go at the end unless patched.
class TOutputFile {
 public:
  enum class TMode {
    Truncate,   // create or truncate
    Exclusive,  // create a new file; an existing file or link at the path is an error (EEXIST)
  };
  TOutputFile(const std::filesystem::path& path, TMode mode, unsigned permissions = 0666);
  TOutputFile(int adoptedFd, const std::filesystem::path& path);  // takes over an open, empty file
  // An output that writes nothing: it compares every byte it is given (appended, patched or copied)
  // with the file `existing` at the same place, so that a writer run into it tells whether the file
  // already holds exactly what it would write, reading each byte of both once. Sync and Close do
  // nothing; `existing` must outlive it.
  explicit TOutputFile(const TInputFile& existing);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  int Fd() const { return fd_; }
  std::uint64_t Position() const { return position_; }  // end of what has been appended

  void Append(std::span<const unsigned char> bytes);  // throws TFileError "Cannot write file ..."
  void PatchAt(std::uint64_t offset, std::span<const unsigned char> bytes);  // no change to Position()

  // How AppendFrom moves the bytes.
  enum class TCopyWay {
    // The kernel's file-to-file copy when source and output lie at the same place within a page
    // (it then moves whole pages), else a bounded buffer: the faster of the two for a copy into
    // the middle of a pack.
    Matched,
    Kernel,  // the kernel's copy whatever the alignment (the buffer where the kernel has none)
  };
  // Appends `size` bytes of `source` from `offset`. Throws TFileError when the source holds fewer.
  void AppendFrom(int sourceFd, const std::filesystem::path& sourcePath, std::uint64_t offset, std::uint64_t size,
                  TCopyWay way = TCopyWay::Matched);
  // From BeginCoalescing to EndCoalescing, appends of small pieces are gathered and written a
  // megabyte at a time, so that a writer of many small resources makes one system call for many.
  // Patches of gathered bytes, copies by the kernel, Sync and Close write what is gathered first; so
  // does EndCoalescing, which reports a failure (the destructor drops what is gathered). Stamp and
  // Fd are of what is written: end coalescing before using them.
  void BeginCoalescing() { coalescing_ = true; }
  void EndCoalescing();
  void Sync();               // flush to the disk; throws on failure
  TFileStamp Stamp() const;  // the version written so far; throws on failure
  void Close();              // close now, reporting a failed close; the destructor closes quietly

  // Of a comparing output: the first byte where what was given differs from the file, or where
  // one of the two ends while the other goes on (to within 16 bytes); nothing when they are the same.
  std::optional<std::uint64_t> FirstDifference() const;

 private:
  void StartWriteback();
  void WriteAt(std::uint64_t offset, std::span<const unsigned char> bytes);
  void WriteGathered();
  // A comparing output's Append and PatchAt: the bytes at `offset` of the file are looked at anew.
  void CompareAt(std::uint64_t offset, std::span<const unsigned char> bytes);

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t writtenBack_ = 0;  // bytes before this have been handed to the disk
  bool coalescing_ = false;
  std::vector<unsigned char> gathered_;            // appended, not yet written: ends at position_
  const TInputFile* compared_ = nullptr;           // the file a comparing output compares with
  std::map<std::uint64_t, std::uint64_t> differ_;  // of a comparing output: ranges [first, second) that differ
  std::vector<unsigned char> there_;               // of a comparing output: the file's bytes looked at
};

// A file that lives in memory only and has no name in any folder, for bytes made in memory that a
// writer copies as it copies a file's: Path() opens it again, for reading, while this lives.
// On Windows it is a temporary file in the user's temporary folder, removed when closed.
class TMemoryFile {
 public:
  // Throws TFileError when the system gives no such file.
  explicit TMemoryFile(const std::string& shownName);
  TOutputFile& File() { return *file_; }
  const std::filesystem::path& Path() const { return file_->Path(); }

 private:
  std::unique_ptr<TOutputFile> file_;
};

// An advisory lock that one process holds on a file at a time, for as long as this lives: two
// writers of one folder refuse each other by it. The file is made when missing (empty, the bits of
// a new file) and stays when the lock goes. On Windows the lock is LockFileEx of the file's first
// byte, which keeps no reader out.
class TExclusiveLock {
 public:
  // The lock, or null when another holder has it now (never waits). Throws TFileError when the
  // file cannot be made or opened.
  static std::unique_ptr<TExclusiveLock> TryLock(const std::filesystem::path& file);
  ~TExclusiveLock();
  TExclusiveLock(const TExclusiveLock&) = delete;
  TExclusiveLock& operator=(const TExclusiveLock&) = delete;

 private:
  TExclusiveLock() = default;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};

}  // namespace tarnwick
