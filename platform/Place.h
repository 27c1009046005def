// Putting a written file in its place: scratch files, the replacing output, the placement that keeps
// the replaced file's owner and bits, and the names of scratch files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/File.h"

namespace tarnwick {

#ifdef _WIN32
// Windows has no owners of this kind: TPlacedAttributes::Owner stays empty there.
using uid_t = std::uint32_t;
using gid_t = std::uint32_t;
#endif

// What a file put at a target takes over from the file there: its permission bits and owner; for
// a new file, the bits of any file this process makes. A link at the target is not followed: it is
// replaced like any other name.
// The replaced file's bits are kept only where its owner and group are kept too, and its set-uid,
// set-gid and sticky bits never are: a file planted by another user in a shared folder gives the
// new file no more than a new file gets.
struct TPlacedAttributes {
  bool TargetExists = false;  // anything at the name, a link included
  bool IsDirectory = false;
  // A pipe, device or socket at the name, or a link to one: never replaced by a file.
  const char* NotRegular = nullptr;
  // On Windows, why the name is no file's (WindowsDeviceNameReason): "nul.hak" opens the null
  // device wherever it is. Such a target counts as absent and is never written.
  std::optional<std::string> Reserved;
  bool ReadOnly = false;                         // a regular file whose owner-write bit is clear
  mode_t Mode = 0;                               // the replaced file's permission bits, or a new file's
  mode_t NewMode = 0;                            // a new file's bits, where the owner cannot be kept
  std::optional<std::pair<uid_t, gid_t>> Owner;  // of the regular file replaced
};
// The attributes for a file to be put at `target` (looked at without following a link). On Windows
// the read-only attribute plays the part of the owner-write bit (Mode 0444 or 0666, no Owner), and
// the replacing file keeps the replaced one's attributes through ReplaceFileW.
TPlacedAttributes AttributesFor(const std::filesystem::path& target);
#ifndef _WIN32
// The same from what lstat told of the target (null: nothing there) and, for a link, what stat told
// of the file it leads to (null: nowhere); `newFileMode` is what a file takes that replaces no
// regular file.
TPlacedAttributes AttributesFrom(const struct stat* target, mode_t newFileMode, const struct stat* linked = nullptr);
#endif
// The bits of a file this process makes anew with mode 0666: the umask taken off (on Windows 0666).
mode_t NewFileMode();
// Throws TFileError "Cannot create file ..." when the target is a device's name (the reason said),
// a directory (EISDIR), a pipe, device or socket, or a read-only file (EACCES): none is replaced.
void RefuseUnlessReplaceable(const TPlacedAttributes& attributes, const std::filesystem::path& target);
#ifndef _WIN32
// Gives the open file `fd` the attributes; the errno of a failed chmod, else 0. The owner is set
// first and only where the process may; the replaced file's bits follow only when the file then
// has the replaced file's owner and group, else it gets a new file's bits.
int GiveAttributes(int fd, const TPlacedAttributes& attributes);
#endif
// The first half of it: gives the owner where the process may and says which bits the file is to
// get, without giving them yet. On Windows there is no owner to give: the bits are the attributes'.
mode_t GiveOwner(int fd, const TPlacedAttributes& attributes);

// A file made anew for writing, private (mode 0600) until it is put in place. Where the file system
// offers it the file has no name at all until then (O_TMPFILE), so a process killed while it writes
// leaves nothing behind; elsewhere it is made under a hidden name of the pattern
// ".STEM.<ten letters and digits>.tmp", never over an existing file or link, and such a name left by
// an earlier, killed command is removed by the next scratch file made in that directory
// (RemoveScratchLeftovers). It goes again when this goes out of scope unless it got its final name
// (KeepAs, RenameOver), so a write that fails part-way leaves nothing behind.
// On Windows a scratch file always has a hidden name (made with CREATE_NEW), and other processes
// may neither read nor write it while it is open.
class TScratchFile {
 public:
  // A new scratch file in `directory`. Failures throw TFileError, and so do write errors later,
  // naming `shownPath`: the file the user knows of, not the scratch file.
  static std::unique_ptr<TScratchFile> Create(const std::filesystem::path& directory, const std::string& stem,
                                              const std::filesystem::path& shownPath);
  ~TScratchFile();
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  TOutputFile& File() { return *file_; }
  const std::filesystem::path& Directory() const { return directory_; }
  bool Unnamed() const { return path_.empty(); }
  // The hidden name while it has one; empty while the file has no name.
  const std::filesystem::path& Path() const { return path_; }

  // Gives the written file the name `name` without ever replacing what is there. False when `name`
  // is taken; once named, the file stays there.
  bool KeepAs(const std::filesystem::path& name);
  // Closes the written file and puts it at `target`, replacing a file or link there; throws
  // TFileError naming `target`.
  void RenameOver(const std::filesystem::path& target);
  // The same, giving the errno of a failure instead (EXDEV: `target` lies on another file system);
  // the file is then still here, under its hidden name or none.
  int TryRenameOver(const std::filesystem::path& target);
  // Takes the bits of a file that others may use off again: the file is private as when made.
  void MakePrivate();

 private:
  TScratchFile(std::filesystem::path directory, std::string stem, std::filesystem::path path,
               std::unique_ptr<TOutputFile> file);
  // Gives an unnamed file a hidden name in `directory` (its own, or the target's); where the system
  // refuses to link it, its bytes are copied to a named scratch file in its own. 0 or the errno.
  int NameIn(const std::filesystem::path& directory);

  std::filesystem::path directory_;
  std::string stem_;
  std::filesystem::path path_;
  std::unique_ptr<TOutputFile> file_;
  bool kept_ = false;
};

// Writes a file that appears at `target` only when complete: the bytes go to a new scratch file in
// the target's directory, and Commit() flushes it and renames it over the target. Without Commit()
// the destructor removes the scratch file. A link at the target is replaced, never followed. The
// new file takes over the target's permission bits and owner as PlaceFile says; an existing target
// whose owner-write bit is clear counts as read-only and is refused at construction like a file
// that cannot be created.
class TReplacingOutput {
 public:
  explicit TReplacingOutput(const std::filesystem::path& target);
  ~TReplacingOutput();
  TReplacingOutput(const TReplacingOutput&) = delete;
  TReplacingOutput& operator=(const TReplacingOutput&) = delete;

  TOutputFile& File() { return scratch_->File(); }
  // The scratch file's hidden name, empty while it has none (an unnamed file).
  const std::filesystem::path& TempPath() const { return scratch_->Path(); }
  void Commit();

 private:
  std::filesystem::path target_;
  TPlacedAttributes attributes_;
  std::unique_ptr<TScratchFile> scratch_;
};

// What became of putting a file in place (PlaceFile).
struct TPlaceResult {
  enum class TStatus {
    Placed,    // the new file is at the target
    ReadOnly,  // the target's owner-write bit is clear: left as it is
    Changed,   // the target is no longer the version it was to replace: left as it is
    Failed,    // the target could not be replaced; Reason says why
  };
  TStatus Status = TStatus::Failed;
  std::string Reason;  // when not placed: why, naming the target
  TFileStamp Stamp;    // when placed: the version now at the target, from the placed file's descriptor
  explicit operator bool() const { return Status == TStatus::Placed; }
};

// Puts the complete, flushed file `source` in the place of `target`, so that a crash leaves either
// the old file or the new one there: a rename on one file system; across file systems a copy into
// a new file beside `target`, flushed and renamed over it, after which `source` is removed. The new
// file takes over the owner, group and bits of the file it replaces as TPlacedAttributes says;
// where there was none, it gets the bits of any new file (0666 less the umask). A link at `target`
// is replaced, not followed; a directory, pipe, device or socket is not replaced. When not placed,
// `target` is untouched and `source` kept, private (mode 0600).
// With `replacing`, the file at `target` must still be that version when the new one takes its
// place (else Changed). Two such placements of one target never interleave: each holds an advisory
// lock on the file it replaces from its check until the new file is in place, so the second waits
// for the first and then finds the first one's file at the name, another version.
// On Windows the target is replaced by ReplaceFileW (which keeps its attributes) or, where nothing
// is there, MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (MOVEFILE_COPY_ALLOWED
// across volumes), and the lock is LockFileEx of one byte of the replaced file far past its end
// (2^62), since a lock there keeps every other handle from the bytes it covers and the readers of
// the old file go on reading. A target that another process holds open without sharing deletion
// cannot be replaced there (Failed).
TPlaceResult PlaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::optional<TFileStamp>& replacing = std::nullopt);
// The same for a complete, flushed scratch file, which is left as it was (private, and
// unnamed if it had no name) when not placed.
TPlaceResult PlaceFile(TScratchFile& source, const std::filesystem::path& target,
                       const std::optional<TFileStamp>& replacing = std::nullopt);
// True for a name a scratch file or an extraction's temporary file gets: ".NAME.<token>.tmp" or
// ".NAME.<token>-<number>.tmp", the token ten letters and digits.
bool IsScratchName(const std::string& name);
// A new name of that form for a scratch file of `stem` (UTF-8): ".STEM.<token>.tmp".
std::filesystem::path ScratchName(std::string_view stem);
// Removes from `directory` the scratch files that an earlier command left when it was killed:
// regular files of this user, named as IsScratchName says, last written before this process
// started, and held open by no one (no lock on them). Done once for each directory in a process.
void RemoveScratchLeftovers(const std::filesystem::path& directory);

// Makes the creations and renames in `directory` durable; a directory that cannot be opened is
// left as it is. On Windows it does nothing: a rename with MOVEFILE_WRITE_THROUGH is durable itself.
void SyncDirectory(const std::filesystem::path& directory);

// Ten random letters and digits, for temporary names in a directory.
std::string RandomSuffix();

// True when `target` is one of `sources`: the same path text (ASCII case ignored) or the same file.
// A writer refuses such a target: it would write over a pack it reads.
bool IsSourceOf(const std::filesystem::path& target, std::span<const std::filesystem::path> sources);

}  // namespace tarnwick
