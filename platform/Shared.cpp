// What the POSIX and the Windows files of the platform layer share: error texts, the comparing and
// coalescing output, scratch names and the once-per-directory sweep of leftovers, the placement's
// refusals and copy, and the check that a target is one of the sources.
#include "platform/Shared.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Directory.h"
#include "platform/Process.h"

namespace tarnwick {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + Utf8Of(path) + "\""; }

std::string ChangedSinceRead(const std::filesystem::path& path) {
  return Quoted(path) + " has changed on disk since it was read";
}

void ThrowShortSource(const std::filesystem::path& source, std::uint64_t offset, std::uint64_t size,
                      std::uint64_t copied) {
  throw TFileError("Stream read error: " + Quoted(source) + " ends before byte " + std::to_string(offset + size) +
                   " (" + std::to_string(copied) + " of " + std::to_string(size) + " bytes there)");
}

void MakeDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!error && !std::filesystem::is_directory(directory, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) ThrowFileError("Cannot create folder", directory, error.default_error_condition().value());
}

std::string RandomSuffix() {
  // One generator for each thread: replacing outputs are also made on worker threads.
  thread_local std::mt19937_64 generator{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += kDigits[generator() % 36];
  return suffix;
}

std::string FileErrorMessage(const std::string& what, const std::filesystem::path& path, int errorNumber) {
#ifdef _WIN32
  // Windows' sharing and lock violations: another program has the file open and shares it not.
  if (errorNumber == EBUSY) return what + " " + Quoted(path) + ": it is open in another program";
#endif
  return what + " " + Quoted(path) + ": " + std::strerror(errorNumber);
}

void ThrowFileError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
  throw TFileError(FileErrorMessage(what, path, errorNumber));
}

TFileChanged::TFileChanged(const std::filesystem::path& path) : TFileChanged(path, ChangedSinceRead(path)) {}

TFileChanged::TFileChanged(const std::filesystem::path& path, const std::string& message)
    : TFileError(message), path_(path) {}

TInputFile::TInputFile(const std::filesystem::path& path, const TFileStamp& expected) : TInputFile(path) {
  if (stamp_ == expected) return;
  CloseDescriptor(fd_);
  fd_ = -1;
  throw TFileChanged(path);
}

TInputFile::TInputFile(const std::filesystem::path& path) : TInputFile(path, TLinks::Followed) {}

TInputFile::TInputFile(const std::filesystem::path& path, const TFoundFile& found)
    : TInputFile(path, found.FollowLinks ? TLinks::Followed : TLinks::Refused) {
  std::string reason;
  if (stamp_.Device != found.Device || stamp_.Inode != found.Inode)
    reason = "it is another file now";
  else if (stamp_.Size != found.Size)
    reason = "it has " + std::to_string(stamp_.Size) + " bytes, not the " + std::to_string(found.Size) + " it had";
  if (reason.empty()) return;
  CloseDescriptor(fd_);
  fd_ = -1;
  throw TFileChanged(path, Quoted(path) + " is no longer the file that was found there: " + reason);
}

TInputFile::~TInputFile() {
  if (fd_ >= 0) CloseDescriptor(fd_);
}

TFileStamp TInputFile::StampNow() const {
  TFileStamp stamp;
  if (const int error = StampOfDescriptor(fd_, stamp); error != 0) ThrowFileError("Cannot read file", path_, error);
  return stamp;
}

void TInputFile::ReadAt(std::uint64_t offset, std::span<unsigned char> out) const {
  if (ReadSomeAt(offset, out) != out.size())
    throw TFileError("Stream read error: " + Quoted(path_) + " ends before byte " +
                     std::to_string(offset + out.size()));
}

TOutputFile::TOutputFile(const TInputFile& existing) : path_(existing.Path()) { compared_ = &existing; }

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) CloseDescriptor(fd_);
}

void TOutputFile::Sync() {
  if (compared_) return;
  WriteGathered();
  if (const int error = FlushDescriptor(fd_); error != 0) ThrowFileError("Cannot write file", path_, error);
}

TFileStamp TOutputFile::Stamp() const {
  TFileStamp stamp;
  if (const int error = StampOfDescriptor(fd_, stamp); error != 0) ThrowFileError("Cannot write file", path_, error);
  return stamp;
}

void TOutputFile::Close() {
  if (fd_ < 0) return;
  WriteGathered();
  const int fd = fd_;
  fd_ = -1;
  if (const int error = CloseDescriptor(fd); error != 0) ThrowFileError("Cannot write file", path_, error);
}

void TOutputFile::CompareAt(std::uint64_t offset, std::span<const unsigned char> bytes) {
  const std::uint64_t end = offset + bytes.size();
  // What was said of these bytes before goes: a patch may put right what a placeholder did not.
  auto it = differ_.upper_bound(offset);
  if (it != differ_.begin() && std::prev(it)->second > offset) --it;
  while (it != differ_.end() && it->first < end) {
    const auto [first, last] = *it;
    it = differ_.erase(it);
    if (first < offset) differ_.emplace(first, offset);
    if (last > end) it = differ_.emplace(end, last).first;
  }
  std::vector<unsigned char>& there = there_;
  there.resize(std::max(there.size(), bytes.size()));
  const std::size_t got = compared_->ReadSomeAt(offset, std::span(there.data(), bytes.size()));
  // Runs of differing bytes less than this apart are kept as one, so that a list of placeholders
  // is one range, not one per entry.
  constexpr std::size_t kGap = 16;
  bool inRun = false;
  std::size_t runStart = 0, runEnd = 0;
  auto flush = [&] {
    if (!inRun) return;
    differ_.emplace(offset + runStart, offset + runEnd);
    inRun = false;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    // Whole blocks that agree are passed over at the speed of memcmp.
    const std::size_t block = std::min<std::size_t>(4096, bytes.size() - i);
    if (i + block <= got && std::memcmp(bytes.data() + i, there.data() + i, block) == 0) {
      if (inRun && i >= runEnd + kGap) flush();
      i += block;
      continue;
    }
    for (const std::size_t stop = i + block; i < stop; ++i) {
      if (i < got && bytes[i] == there[i]) continue;
      if (inRun && i >= runEnd + kGap) flush();
      if (!inRun) {
        inRun = true;
        runStart = i;
      }
      runEnd = i + 1;
    }
  }
  flush();
}

std::optional<std::uint64_t> TOutputFile::FirstDifference() const {
  std::optional<std::uint64_t> first;
  if (!differ_.empty()) first = differ_.begin()->first;
  if (compared_ && position_ != compared_->Size()) {
    const std::uint64_t shorter = std::min(position_, compared_->Size());
    first = first ? std::min(*first, shorter) : shorter;
  }
  return first;
}

void TOutputFile::PatchAt(std::uint64_t offset, std::span<const unsigned char> bytes) {
  if (compared_) return CompareAt(offset, bytes);
  if (!gathered_.empty() && offset + bytes.size() > position_ - gathered_.size()) WriteGathered();
  WriteAt(offset, bytes);
}

void TOutputFile::WriteGathered() {
  if (gathered_.empty()) return;
  const std::uint64_t start = position_ - gathered_.size();
  WriteAt(start, gathered_);
  gathered_.clear();
  StartWriteback();
}

void TOutputFile::EndCoalescing() {
  coalescing_ = false;
  WriteGathered();
}

void TOutputFile::Append(std::span<const unsigned char> bytes) {
  // Pieces up to this size are gathered while coalescing; gathered bytes go once there are this many.
  constexpr std::size_t kGatheredPiece = 64 << 10;
  constexpr std::size_t kGathered = 1 << 20;
  if (coalescing_ && !compared_ && bytes.size() <= kGatheredPiece) {
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    position_ += bytes.size();
    if (gathered_.size() >= kGathered) WriteGathered();
    return;
  }
  WriteGathered();
  PatchAt(position_, bytes);
  position_ += bytes.size();
  StartWriteback();
}

std::filesystem::path ScratchName(std::string_view stem) {
  return PathFromUtf8("." + std::string(stem) + "." + RandomSuffix() + ".tmp");
}

TScratchFile::TScratchFile(std::filesystem::path directory, std::string stem, std::filesystem::path path,
                           std::unique_ptr<TOutputFile> file)
    : directory_(std::move(directory)), stem_(std::move(stem)), path_(std::move(path)), file_(std::move(file)) {}

bool IsScratchName(const std::string& name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kToken = 10;
  if (name.size() < 1 + 1 + 1 + kToken + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return false;
  std::string_view rest(name);
  rest.remove_suffix(kEnd.size());
  // An extraction's temporary file ends in "-" and the record's position.
  const std::size_t dash = rest.find_last_of('-');
  if (dash != std::string_view::npos && dash + 1 < rest.size() &&
      rest.find_first_not_of("0123456789", dash + 1) == std::string_view::npos && rest.size() - dash - 1 < rest.size())
    rest = rest.substr(0, dash);
  if (rest.size() < 2 + 1 + kToken) return false;
  const std::string_view token = rest.substr(rest.size() - kToken);
  return rest[rest.size() - kToken - 1] == '.' &&
         token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

void RemoveScratchLeftovers(const std::filesystem::path& directory) {
  // What a command leaves in a directory after this process started is no leftover of an earlier
  // one: a second look finds nothing to take.
  static std::mutex mutex;
  static std::set<std::filesystem::path> done;
  static unsigned long doneBy = 0;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(directory, error);
  if (error) key = directory;
  {
    std::lock_guard lock(mutex);
    if (const unsigned long process = CurrentProcessId(); process != doneBy) {
      done.clear();
      doneBy = process;
    }
    if (!done.insert(std::move(key)).second) return;
  }
  RemoveScratchLeftoversNow(directory);
}

void TScratchFile::RenameOver(const std::filesystem::path& target) {
  if (const int error = TryRenameOver(target); error != 0) ThrowFileError("Cannot create file", target, error);
}

TReplacingOutput::TReplacingOutput(const std::filesystem::path& target) : target_(target) {
  RefuseUnlessReplaceable(AttributesFor(target), target);
  // Errors, write errors too, name the file the user asked for, not the scratch file.
  scratch_ = TScratchFile::Create(target.parent_path(), Utf8Of(target.filename()), target);
}

TReplacingOutput::~TReplacingOutput() = default;

TFileInDirectory::TFileInDirectory(const TOpenDirectory& directory, int fd, const std::filesystem::path& target,
                                   std::string tempName)
    : directory_(directory), file_(fd, target), tempName_(std::move(tempName)) {}

// On Windows the file is open sharing deletion: it goes once its handle closes.
TFileInDirectory::~TFileInDirectory() {
  if (!tempName_.empty() && !named_) directory_.RemoveAt(tempName_);
}

namespace {

// The path's text in capitals, ASCII letters only.
std::string UpperAscii(const std::filesystem::path& path) {
  std::string text = Utf8Of(path);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

bool IsSourceOf(const std::filesystem::path& target, std::span<const std::filesystem::path> sources) {
  const std::string targetText = UpperAscii(target);
  for (const std::filesystem::path& source : sources) {
    if (source.empty()) continue;
    if (UpperAscii(source) == targetText) return true;
    // The same file under another path text: a link, "..", a second hard link.
    if (IsSameFile(target, source)) return true;
  }
  return false;
}

void RefuseUnlessReplaceable(const TPlacedAttributes& attributes, const std::filesystem::path& target) {
  if (attributes.Reserved) throw TFileError("Cannot create file " + Quoted(target) + ": " + *attributes.Reserved);
  if (attributes.IsDirectory) ThrowFileError("Cannot create file", target, EISDIR);
  if (attributes.NotRegular)
    throw TFileError("Cannot create file " + Quoted(target) + ": it is " + attributes.NotRegular +
                     ", not a regular file");
  if (attributes.ReadOnly) ThrowFileError("Cannot create file", target, EACCES);
}

TPlaceResult Placed(const TFileStamp& stamp) {
  TPlaceResult result;
  result.Status = TPlaceResult::TStatus::Placed;
  result.Stamp = stamp;
  return result;
}

TPlaceResult NotPlaced(TPlaceResult::TStatus status, std::string reason) {
  TPlaceResult result;
  result.Status = status;
  result.Reason = std::move(reason);
  return result;
}

// Why a placement that did not happen: the target is no file to replace, read-only or a directory.
std::optional<TPlaceResult> RefusedPlacement(const TPlacedAttributes& attributes, const std::filesystem::path& target) {
  if (attributes.Reserved)
    return NotPlaced(TPlaceResult::TStatus::Failed, "Cannot replace " + Quoted(target) + ": " + *attributes.Reserved);
  if (attributes.ReadOnly) return NotPlaced(TPlaceResult::TStatus::ReadOnly, Quoted(target) + " is read-only");
  if (attributes.IsDirectory)
    return NotPlaced(TPlaceResult::TStatus::Failed, FileErrorMessage("Cannot replace", target, EISDIR));
  if (attributes.NotRegular)
    return NotPlaced(TPlaceResult::TStatus::Failed,
                     "Cannot replace " + Quoted(target) + ": it is " + attributes.NotRegular + ", not a regular file");
  return std::nullopt;
}

// The copy beside `target` when the new file lies on another file system.
TPlaceResult CopiedInPlace(int sourceFd, const std::filesystem::path& source, std::uint64_t size,
                           const std::filesystem::path& target) {
  try {
    TReplacingOutput output(target);
    output.File().AppendFrom(sourceFd, source, 0, size);
    const TFileStamp stamp = output.File().Stamp();
    output.Commit();
    return Placed(stamp);
  } catch (const std::exception& failure) {
    return NotPlaced(TPlaceResult::TStatus::Failed, failure.what());
  }
}

TPlaceResult CopiedInPlace(const std::filesystem::path& source, const std::filesystem::path& target) {
  try {
    const TInputFile input(source);
    return CopiedInPlace(input.Fd(), input.Path(), input.Size(), target);
  } catch (const std::exception& failure) {
    return NotPlaced(TPlaceResult::TStatus::Failed, failure.what());
  }
}

TPlaceResult NotReplaced(const std::filesystem::path& target, int error) {
  return NotPlaced(TPlaceResult::TStatus::Failed, FileErrorMessage("Cannot replace", target, error));
}

namespace {

// How every placement begins: with `replacing`, the lock on `target` taken in `locked` and its
// version checked under it; then the attributes of the target, which may refuse it. The outcome
// when the placement ends here, else nothing.
std::optional<TPlaceResult> BeginPlacement(TLockedTarget& locked, const std::filesystem::path& target,
                                           const std::optional<TFileStamp>& replacing, TPlacedAttributes& attributes) {
  // Checked under the lock, so no second placement can put its file at the name between this
  // check and the rename; the lock is held until the new file is in place.
  if (replacing && !locked.LockIfStill(target, *replacing))
    return NotPlaced(TPlaceResult::TStatus::Changed, ChangedSinceRead(target));
  attributes = AttributesFor(target);
  return RefusedPlacement(attributes, target);
}

// The placement of a scratch file or of a file by its path, lock held from the check to the end.
template <class TSource>
TPlaceResult Place(TSource& source, const std::filesystem::path& target, const std::optional<TFileStamp>& replacing) {
  TLockedTarget locked;
  TPlacedAttributes attributes;
  if (auto ended = BeginPlacement(locked, target, replacing, attributes)) return *ended;
  return PutInPlace(source, target, attributes);
}

}  // namespace

TPlaceResult PlaceFile(TScratchFile& source, const std::filesystem::path& target,
                       const std::optional<TFileStamp>& replacing) {
  return Place(source, target, replacing);
}

TPlaceResult PlaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::optional<TFileStamp>& replacing) {
  return Place(source, target, replacing);
}

std::optional<std::string> WindowsDeviceNameReason(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string lower(base);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool device =
      lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" || lower == "conout$";
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' && lower[3] <= '9')
    device = true;
  if (!device) return std::nullopt;
  return "Windows reserves the device name \"" + lower + "\"";
}

std::optional<std::string> WindowsReservedNameReason(std::string_view name) {
  if (std::optional<std::string> device = WindowsDeviceNameReason(name)) return device;
  if (name.ends_with('.')) return "it ends in a dot";
  if (name.ends_with(' ')) return "it ends in a space";
  return std::nullopt;
}

std::vector<TProgramArgument> SplitCommandLine(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t at = 0;
  // The program's name: up to the next quote when it begins with one, else up to a blank.
  if (at < line.size() && line[at] == '"') {
    const std::size_t end = line.find('"', at + 1);
    at = end == std::string_view::npos ? line.size() : end + 1;
  }
  while (at < line.size() && !blank(line[at])) ++at;

  std::vector<TProgramArgument> arguments;
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at >= line.size()) break;
    std::string text;
    bool quotedWildcard = false, openWildcard = false;
    int quotes = 0;  // 1 inside a quoted part
    std::size_t backslashes = 0;
    while (at < line.size() && !(quotes == 0 && blank(line[at]))) {
      const char c = line[at];
      if (c == '\\') {
        text += c;
        ++backslashes;
        ++at;
        continue;
      }
      if (c != '"') {
        if (c == '*' || c == '?') (quotes != 0 ? quotedWildcard : openWildcard) = true;
        text += c;
        backslashes = 0;
        ++at;
        continue;
      }
      text.resize(text.size() - backslashes / 2);
      if (backslashes % 2 == 1) {
        text.back() = '"';
      } else {
        ++quotes;
      }
      backslashes = 0;
      ++at;
      // A run of quotes: every third one is a quote of the text.
      while (at < line.size() && line[at] == '"') {
        if (++quotes == 3) {
          text += '"';
          quotes = 0;
        }
        ++at;
      }
      if (quotes == 2) quotes = 0;
    }
    arguments.push_back({std::move(text), openWildcard && !quotedWildcard});
  }
  return arguments;
}

}  // namespace tarnwick
