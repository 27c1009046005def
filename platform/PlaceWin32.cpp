// Scratch files, the replacing output and the placement on Windows: files made with CREATE_NEW,
// ReplaceFileW and MoveFileExW to put them in place, LockFileEx for the placement lock.
#include "platform/Place.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <chrono>

#include "platform/Directory.h"
#include "platform/Shared.h"
#include "platform/Win32.h"

namespace tarnwick {
namespace {

// When this process started: scratch files last written before it are no running command's.
const std::int64_t kProcessStart =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

// The byte placements lock: far past the end of any pack, since a lock on Windows keeps every
// other handle from reading the bytes it covers, and readers of the old pack must go on.
constexpr std::uint64_t kPlacementLockByte = std::uint64_t{1} << 62;

}  // namespace

TPlacedAttributes AttributesFor(const std::filesystem::path& target) {
  TPlacedAttributes attributes;
  attributes.NewMode = NewFileMode();
  attributes.Mode = attributes.NewMode;
  if ((attributes.Reserved = WindowsDeviceNameReason(Utf8Of(target.filename())))) return attributes;
  const DWORD found = ::GetFileAttributesW(Wide(target).c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return attributes;
  attributes.TargetExists = true;
  if (found & FILE_ATTRIBUTE_REPARSE_POINT) return attributes;  // a link: replaced, not followed
  if (found & FILE_ATTRIBUTE_DIRECTORY) {
    attributes.IsDirectory = true;
    return attributes;
  }
  if (found & FILE_ATTRIBUTE_DEVICE) {
    attributes.NotRegular = "a device";
    return attributes;
  }
  attributes.ReadOnly = (found & FILE_ATTRIBUTE_READONLY) != 0;
  attributes.Mode = attributes.ReadOnly ? 0444 : 0666;
  return attributes;
}

mode_t NewFileMode() { return 0666; }

void SyncDirectory(const std::filesystem::path&) {}

mode_t GiveOwner(int, const TPlacedAttributes& attributes) { return attributes.Mode & 0777; }

void RemoveScratchLeftoversNow(const std::filesystem::path& directory) {
  WIN32_FIND_DATAW found{};
  HANDLE listing = ::FindFirstFileW(Wide(directory / "*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::filesystem::path name(found.cFileName);
    if (!IsScratchName(Utf8Of(name))) continue;
    // 100-nanosecond steps since 1601; the Unix epoch is 11644473600 seconds later.
    const std::uint64_t written = Join(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
    if (static_cast<std::int64_t>(written / 10'000'000) - 11'644'473'600 >= kProcessStart) continue;
    // Opened sharing nothing, so a file that anyone holds open is left alone; removed on close.
    HANDLE leftover = ::CreateFileW(Wide(directory / name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (leftover != INVALID_HANDLE_VALUE) ::CloseHandle(leftover);
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
}

std::unique_ptr<TScratchFile> TScratchFile::Create(const std::filesystem::path& directory, const std::string& stem,
                                                   const std::filesystem::path& shownPath) {
  const std::filesystem::path where = directory.empty() ? std::filesystem::path(".") : directory;
  RemoveScratchLeftovers(where);
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = where / ScratchName(stem);
    // Shared only for deletion, which its own rename into place needs.
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      ThrowFileError("Cannot create file", shownPath, LastErrno());
    }
    const int fd = DescriptorOf(handle, _O_RDWR | _O_BINARY);
    if (fd < 0) ThrowFileError("Cannot create file", shownPath, EMFILE);
    return std::unique_ptr<TScratchFile>(
        new TScratchFile(where, stem, std::move(path), std::make_unique<TOutputFile>(fd, shownPath)));
  }
}

TScratchFile::~TScratchFile() {
  if (kept_) return;
  file_.reset();
  if (!path_.empty()) ::DeleteFileW(Wide(path_).c_str());
}

int TScratchFile::NameIn(const std::filesystem::path&) { return 0; }  // always named here

bool TScratchFile::KeepAs(const std::filesystem::path& name) {
  if (!::MoveFileExW(Wide(path_).c_str(), Wide(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    ThrowFileError("Cannot create file", name, ErrnoOf(error));
  }
  path_ = name;
  kept_ = true;
  return true;
}

int TScratchFile::TryRenameOver(const std::filesystem::path& target) {
  file_->Close();
  const DWORD there = ::GetFileAttributesW(Wide(target).c_str());
  const bool regular =
      there != INVALID_FILE_ATTRIBUTES && (there & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (const int error = Replace(path_, target, regular); error != 0) return error;
  kept_ = true;
  return 0;
}

void TScratchFile::MakePrivate() {}  // no one else may open it while it is open; no bits to take off

void TReplacingOutput::Commit() {
  RefuseUnlessReplaceable(AttributesFor(target_), target_);
  scratch_->File().Sync();
  scratch_->RenameOver(target_);
}

namespace {

// The version now at `target`, just placed.
TFileStamp StampAt(const std::filesystem::path& target) {
  TFileStamp stamp;
  HANDLE handle = OpenForReading(target);
  if (handle == INVALID_HANDLE_VALUE) return stamp;
  StampOf(handle, stamp);
  ::CloseHandle(handle);
  return stamp;
}

}  // namespace

TLockedTarget::~TLockedTarget() {
  if (handle_) ::CloseHandle(handle_);
}

bool TLockedTarget::LockIfStill(const std::filesystem::path& target, const TFileStamp& expected) {
  HANDLE handle =
      ::CreateFileW(Wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;  // gone, or no longer readable
  handle_ = handle;
  OVERLAPPED where = At(kPlacementLockByte);
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where)) return false;
  TFileStamp locked;
  if (!StampOf(handle, locked) || locked != expected) return false;
  HANDLE named = OpenForReading(target);
  if (named == INVALID_HANDLE_VALUE) return false;
  TFileStamp now;
  const bool same = StampOf(named, now) && now == expected;
  ::CloseHandle(named);
  return same;
}

TPlaceResult PutInPlace(TScratchFile& source, const std::filesystem::path& target, const TPlacedAttributes&) {
  const int error = source.TryRenameOver(target);
  if (error == 0) return Placed(StampAt(target));
  if (error != EXDEV) return NotReplaced(target, error);
  return CopiedInPlace(source.Path(), target);
}

TPlaceResult PutInPlace(const std::filesystem::path& source, const std::filesystem::path& target,
                        const TPlacedAttributes& attributes) {
  if (::GetFileAttributesW(Wide(source).c_str()) == INVALID_FILE_ATTRIBUTES)
    return NotPlaced(TPlaceResult::TStatus::Failed, FileErrorMessage("Cannot open", source, LastErrno()));
  const int error =
      Replace(source, target,
              attributes.TargetExists && !(::GetFileAttributesW(Wide(target).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT));
  if (error == 0) return Placed(StampAt(target));
  if (error != EXDEV) return NotReplaced(target, error);
  const TPlaceResult placed = CopiedInPlace(source, target);
  if (placed) ::DeleteFileW(Wide(source).c_str());
  return placed;
}

}  // namespace tarnwick
