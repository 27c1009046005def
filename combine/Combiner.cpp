// The main window's logic: loading a side, the enabling rule, the selection commands and Combine.
#include "combine/Combiner.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::combine {
namespace {

// A file in the sense of the Load commands: a regular file, links followed. Directories, pipes and
// devices are not packs (a pipe would block the open until some writer came along). A path that
// cannot be looked at (a folder on the way the user may not enter) throws TFileError, which names
// the path and the reason, rather than passing for one where nothing is.
bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const std::optional<TFileInfo> info = LookUp(PathFromUtf8(path));
  return info && info->Kind == TFileKind::Regular;
}

// Why the main window refuses a pack the reader took: it is another type of the family.
std::string NotHAKReason(const TPackFormat& format) {
  auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  return "it is a " + trimmed(format.FileType) + " " + trimmed(format.FileVersion) +
         " pack; this window combines HAK V1.0 packs (the editor opens the others)";
}

// "(" + everything after the last path separator + ")" (on Windows "\\" separates too).
std::string FileLabelFor(const std::string& path) { return "(" + Utf8Of(PathFromUtf8(path).filename()) + ")"; }

std::size_t IndexOf(int side) {
  if (side != 1 && side != 2) throw std::out_of_range("side " + std::to_string(side) + " (sides are 1 and 2)");
  return static_cast<std::size_t>(side - 1);
}

}  // namespace

std::optional<TMessage> TLoadOutcome::Message() const {
  auto error = [&](const std::string& text) {
    return TMessage{TMessageKind::Error, NamesThePack ? NamingThePack(text, Path) : text};
  };
  switch (Kind) {
    case TKind::Loaded:
    case TKind::NotChosen:
    case TKind::Gone:
      break;
    case TKind::NoSuchFile:
      return error(kFileDoesNotExist);
    case TKind::IsADirectory:
      return TMessage{TMessageKind::Error, PackIsADirectoryMessage(Path)};
    case TKind::NotAHAKPack:
      return error(Reason.empty() ? std::string(kNotValidHAKMessage)
                                  : std::string(kNotValidHAKMessage) + "\r\n\r\n" + VisibleText(Reason));
  }
  return std::nullopt;
}

std::optional<TMessage> TCombineOutcome::Message() const {
  switch (Kind) {
    case TKind::Combined:
      return TMessage{TMessageKind::Information, kCombinedSuccessfully};
    case TKind::NotTickedOnBothSides:
      return TMessage{TMessageKind::Warning, kSelectFromBoth};
    case TKind::SameNameTicked:
      return TMessage{TMessageKind::Warning, kSameNameTicked};
    case TKind::Cancelled:
      break;
    case TKind::TargetIsASource:
      return TMessage{TMessageKind::Warning, kMayNotOverwrite};
    case TKind::DescriptionNotStorable:
      return TMessage{TMessageKind::Error, kDescriptionNotStorable};
    case TKind::PackChanged:
      if (Changed) return TMessage{TMessageKind::Error, Changed->Text()};
      break;
  }
  return std::nullopt;
}

TCombiner::TCombiner(IPrompter& prompter, IWriteWindow* window) : prompter_(prompter), window_(window) {}

TSide& TCombiner::Side(int side) { return sides_[IndexOf(side)]; }

const TSide& TCombiner::Side(int side) const { return sides_[IndexOf(side)]; }

TLoadOutcome TCombiner::LoadHAKButtonClick(int side) {
  IndexOf(side);
  std::optional<std::string> path = prompter_.OpenFile(OpenHAKDialog());
  if (!path || path->empty()) return {};
  return LoadChosenHAKFile(*path, side);
}

TLoadOutcome TCombiner::LoadChosenHAKFile(const std::string& fileName, int side) {
  IndexOf(side);
  if (!FileExists(fileName)) return TLoadOutcome{TLoadOutcome::TKind::NoSuchFile, fileName, false, {}};
  return LoadAndEnable(fileName, side, false);
}

TLoadOutcome TCombiner::LoadAndEnable(const std::string& fileName, int side, bool namingThePack) {
  TLoadOutcome outcome = LoadHAKFile(fileName, side, namingThePack);
  combineEnabled_ = !sides_[0].Records.empty() && !sides_[1].Records.empty();
  return outcome;
}

TLoadOutcome TCombiner::LoadStartHAKFile(const std::string& fileName, int side) {
  IndexOf(side);
  std::error_code error;
  if (std::filesystem::is_directory(PathFromUtf8(fileName), error))
    return TLoadOutcome{TLoadOutcome::TKind::IsADirectory, fileName, true, {}};
  if (!FileExists(fileName)) return TLoadOutcome{TLoadOutcome::TKind::NoSuchFile, fileName, true, {}};
  return LoadAndEnable(fileName, side, true);
}

TLoadOutcome TCombiner::LoadHAKFile(const std::string& fileName, int side, bool namingThePack) {
  TSide& target = Side(side);
  if (!FileExists(fileName)) return TLoadOutcome{TLoadOutcome::TKind::Gone, fileName, namingThePack, {}};
  // The whole pack is read before the side changes, so a refused or damaged pack leaves the side
  // as it was, ticks included. A file that cannot be opened throws and changes nothing either.
  TPackRead read = ReadPack(PathFromUtf8(fileName));
  // The main window combines HAK packs; the other packs of the family open in the editor.
  if (read.Refused() || !IsHAKV10(read.Value.Format)) {
    TLoadOutcome refused{TLoadOutcome::TKind::NotAHAKPack, fileName, namingThePack, {}};
    refused.Reason = read.Refused() ? std::move(read.Reason()) : NotHAKReason(read.Value.Format);
    return refused;
  }
  TSide loaded;
  loaded.Records = RecordsFrom(read.Value, types_);
  loaded.Path = PathFromUtf8(fileName);
  loaded.FileLabel = FileLabelFor(fileName);
  loaded.Description = std::move(read.Value.Description);
  loaded.Ticks.assign(loaded.Records.size(), false);
  loaded.Stamp = read.Value.Stamp;
  loaded.Loads = target.Loads + 1;
  target = std::move(loaded);
  FindConflicts();
  return TLoadOutcome{TLoadOutcome::TKind::Loaded, fileName, namingThePack, {}};
}

void TCombiner::SetTypeTable(const TTypeTable& types) {
  types_ = types;
  for (TSide& side : sides_) RenameRecords(side.Records, types_);
  FindConflicts();
}

const std::vector<bool>& TCombiner::Conflicts(int side) const { return conflicts_[IndexOf(side)]; }

void TCombiner::FindConflicts() {
  for (std::size_t side = 0; side < 2; ++side) {
    const std::vector<tHAKFileRecord>& other = sides_[1 - side].Records;
    std::unordered_set<std::string> otherNames;
    otherNames.reserve(other.size());
    for (const tHAKFileRecord& record : other) otherNames.insert(ToUpperAscii(record.FileName));
    const std::vector<tHAKFileRecord>& records = sides_[side].Records;
    std::vector<bool>& marked = conflicts_[side];
    marked.assign(records.size(), false);
    if (otherNames.empty()) continue;
    for (std::size_t i = 0; i < records.size(); ++i) marked[i] = otherNames.contains(ToUpperAscii(records[i].FileName));
  }
}

void TCombiner::SetTicked(int side, std::size_t line, bool ticked) {
  TSide& s = Side(side);
  if (line < s.Ticks.size()) s.Ticks[line] = ticked;
}

void TCombiner::SelectAll(int side) {
  TSide& s = Side(side);
  s.Ticks.assign(s.Ticks.size(), true);
}

void TCombiner::UnselectAll(int side) {
  TSide& s = Side(side);
  s.Ticks.assign(s.Ticks.size(), false);
}

void TCombiner::ToggleSelection(int side) { Side(side).Ticks.flip(); }

bool TCombiner::HasTickedEntries(int side) const {
  const TSide& s = Side(side);
  const std::size_t lines = std::min(s.Ticks.size(), s.Records.size());
  for (std::size_t i = 0; i < lines; ++i)
    if (s.Ticks[i]) return true;
  return false;
}

std::vector<TCombineItem> TCombiner::TickedItems() const {
  std::vector<TCombineItem> items;
  for (const TSide& s : sides_) {
    const std::size_t lines = std::min(s.Ticks.size(), s.Records.size());
    // The records locate bytes in the pack as it was read, and only that version is read.
    const TSourcePath pack(s.Path, s.Stamp);
    for (std::size_t i = 0; i < lines; ++i)
      if (s.Ticks[i]) items.push_back({pack, &s.Records[i]});
  }
  return items;
}

bool TCombiner::SameNameTicked() const {
  const std::vector<TCombineItem> items = TickedItems();
  return FindDuplicate(items, types_).has_value();
}

TCombineOutcome TCombiner::CombineButtonClick() {
  using TKind = TCombineOutcome::TKind;
  TCombineOutcome outcome;  // Cancelled until it ends otherwise
  auto ended = [&](TKind kind) {
    outcome.Kind = kind;
    return outcome;
  };
  if (!HasTickedEntries(1) || !HasTickedEntries(2)) return ended(TKind::NotTickedOnBothSides);
  // Any two ticked entries with one file name are refused, on one side as across the sides.
  if (SameNameTicked()) return ended(TKind::SameNameTicked);

  const std::vector<TCombineItem> items = TickedItems();
  std::optional<std::string> target = prompter_.SaveFile(SaveHAKDialog());
  if (!target || target->empty()) return outcome;
  outcome.Target = *target;
  const std::filesystem::path sources[] = {sides_[0].Path, sides_[1].Path};
  if (IsSourceOf(PathFromUtf8(*target), sources)) return ended(TKind::TargetIsASource);

  std::optional<std::string> typed = prompter_.Description("");
  if (!typed) return outcome;
  std::optional<std::string> description = Utf8ToCp1252(*typed);
  if (!description) return ended(TKind::DescriptionNotStorable);

  try {
    // Busy is set before the window is locked, so a close request that arrives while the overlay
    // paints is refused; both are undone on every path out, before the outcome is told.
    TFlagGuard busy(busy_);
    TWriteGuard lock(window_);
    // A pack rewritten since it was loaded (by the editor, closed without a reload, or by another
    // program) is refused when it is opened for its bytes (WriteCombinedPack): nothing is written.
    // The window runs the write on a worker; a cancel leaves whatever was at the target as it was.
    RunJob(window_, [&](TJobControl& job) { WriteCombinedPack(PathFromUtf8(*target), *description, items, job.Progress()); });
  } catch (const TJobCancelled&) {
    return outcome;
  } catch (const TFileChanged& changed) {
    outcome.Changed = TPackChanged{changed.Path(), TChangedDuring::Combine};
    return ended(TKind::PackChanged);
  }
  return ended(TKind::Combined);
}

std::optional<TLoadOutcome> TCombiner::ReloadSide(int side) {
  if (Side(side).Records.empty()) return std::nullopt;
  return LoadHAKFile(Utf8Of(Side(side).Path), side);
}

std::string NamingThePack(const std::string& message, const std::string& pack) {
  return message + "\r\n\r\n\"" + pack + "\"";
}

std::string PackIsADirectoryMessage(const std::string& path) {
  return "ERROR: \"" + path + "\" is a directory, not a HAK file.";
}

}  // namespace tarnwick::combine
