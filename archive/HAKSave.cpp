// THAKFile's save: the question, the temporary file, the one pack writer, and putting the new pack
// in place of the old one without ever deleting the old one first.

#include <cerrno>
#include <memory>
#include <system_error>

#include "archive/HAKFile.h"
#include "archive/KeyPack.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::archive {
namespace {

// The system's temporary directory, or empty when there is none.
std::filesystem::path TemporaryDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error || directory.empty() || !std::filesystem::is_directory(directory, error)) return {};
  return directory;
}

// Taken by anything at all, a dangling link included.
bool NameTaken(const std::string& path) {
  try {
    return LookUp(PathFromUtf8(path), false).has_value();
  } catch (const TFileError&) {
    return true;  // something is there that cannot be looked at
  }
}

// Puts the complete pack in `temp` in the place of `packName`, which must still be the version
// `replacing` (when known). When not placed, the old pack is untouched and `temp` still holds the
// new one.
TPlaceResult PutInPlace(TScratchFile& temp, const std::string& packName, const std::optional<TFileStamp>& replacing) {
  // A pack opened through a link is replaced where the link points, and the link stays.
  std::error_code error;
  std::filesystem::path pack = std::filesystem::canonical(PathFromUtf8(packName), error);
  if (error) pack = PathFromUtf8(packName);
  return PlaceFile(temp, pack, replacing);
}

}  // namespace

std::string THAKFile::NextTempName(std::string& digits) {
  const std::filesystem::path directory = TemporaryDirectory();
  if (directory.empty()) return {};
  std::uniform_int_distribution<int> digit(0, 9);
  for (;;) {
    for (int i = 0; i < 6; ++i) digits += static_cast<char>('0' + digit(random_));
    std::string candidate = Utf8Of(directory / (digits + ".HAK"));
    if (!NameTaken(candidate)) return candidate;
  }
}

std::string THAKFile::MakeTempFileName() {
  std::string digits;
  return NextTempName(digits);
}

TOutputResource THAKFile::RecordDataSource(std::size_t index, const TSourcePath& pack,
                                           std::optional<std::uint64_t> looseSize) const {
  const tHAKFileRecord& record = Records.at(index);
  TOutputResource resource;
  resource.ResRef = record.ResRef;
  resource.ResType = record.ResType;
  if (record.SourcePath.empty()) {
    resource.Source = pack;
    resource.Offset = record.OffsetToResource;
    resource.Size = record.ResourceSize;
    resource.Stored = record.Stored;
    return resource;
  }
  // A loose file goes in whole, as it is now; one to be read as judged, as it was then.
  std::uint64_t size = 0;
  if (const std::optional<TFoundFile> found = record.SourcePath.Found()) {
    size = found->Size;
  } else if (looseSize) {
    size = *looseSize;
  } else {
    std::error_code error;
    size = std::filesystem::file_size(record.SourcePath.Path(), error);
    if (error) ThrowFileError("Cannot open file", record.SourcePath.Path(), error.value());
  }
  if (size > kMaxPackSize)
    throw TFileError("Cannot write \"" + record.SourcePath.string() + "\" into the pack: it has " +
                     MoreThanAPackHolds(size));
  resource.Source = record.SourcePath;
  resource.Offset = 0;
  resource.Size = static_cast<std::uint32_t>(size);
  return resource;
}

std::vector<TWrittenResource> THAKFile::WritePackTo(TOutputFile& out, const TProgress& progress,
                                                    std::span<const std::uint64_t> looseSizes) const {
  // A key's records lie in its BIFs, not at their offsets in the key file.
  if (isKey_) throw TFileError(KeyReadOnlyMessage(HAKFileName));
  std::vector<TOutputResource> resources;
  resources.reserve(Records.size());
  // One path shared by every record kept from the pack, opened only as the version that was read.
  const TSourcePath pack(PathFromUtf8(HAKFileName), HAKFileStamp);
  for (std::size_t i = 0; i < Records.size(); ++i)
    resources.push_back(
        RecordDataSource(i, pack, looseSizes.empty() ? std::nullopt : std::optional<std::uint64_t>(looseSizes[i])));
  return WritePack(out, {Format, Oid, InjectedCompression()}, Description, resources, progress);
}

TSaveResult SaveResult(TSaveOutcome outcome) {
  switch (outcome) {
    case TSaveOutcome::Saved:
      return {true, false};
    case TSaveOutcome::Cancelled:
    case TSaveOutcome::SourceMissing:
    case TSaveOutcome::KeptInTempFile:
    case TSaveOutcome::PackChanged:
      return {false, true};
    case TSaveOutcome::NothingToSave:
    case TSaveOutcome::Declined:
    case TSaveOutcome::NoTempFile:
      break;
  }
  return {false, false};
}

TSaveOutcome THAKFile::SaveChanges(const TSaveContext& context) {
  IPrompter& prompter = context.Prompter;
  if (!Modified) return TSaveOutcome::NothingToSave;
  switch (prompter.Message(TMessageKind::Confirmation, kSaveQuestion, TButtons::YesNoCancel)) {
    case TAnswer::Yes:
      break;
    case TAnswer::No:
      return TSaveOutcome::Declined;
    default:
      return TSaveOutcome::Cancelled;
  }

  // Every injected file must still be there; a pack without one of them is not what the user built.
  // The size found here is the one written: each file is looked up once.
  std::vector<std::uint64_t> looseSizes(Records.size());
  for (std::size_t i = 0; i < Records.size(); ++i) {
    const tHAKFileRecord& record = Records[i];
    if (record.SourcePath.empty()) continue;
    std::optional<TFileInfo> info;
    try {
      info = LookUp(record.SourcePath.Path());
    } catch (const TFileError&) {
      // Not to be looked at (a folder on the way may not be searched): as good as gone.
    }
    if (!info || info->Kind != TFileKind::Regular) {
      prompter.Message(TMessageKind::Error, InjectedFileMissingMessage(record, Types));
      return TSaveOutcome::SourceMissing;
    }
    looseSizes[i] = info->Size;
  }

  std::string digits;
  std::string tempName = NextTempName(digits);
  if (tempName.empty()) {
    prompter.Message(TMessageKind::Error, kNoTempFile);
    return TSaveOutcome::NoTempFile;
  }

  std::vector<TWrittenResource> written;
  TPlaceResult placed;
  std::unique_ptr<TScratchFile> temp;
  bool complete = false;  // `temp` holds the whole new pack
  {
    bool noFlag = false;
    TFlagGuard busy(context.Busy ? *context.Busy : noFlag);
    TWriteGuard overlay(context.Window);

    // The pack is written to a scratch file without a name in the temporary directory (a hidden
    // one where the file system has no unnamed files), so a save that dies half-way leaves nothing
    // behind; the chosen name is given only to a complete pack that could not be put in place, and
    // a name taken since it was chosen gets six more digits.
    auto nextName = [&] {
      tempName = NextTempName(digits);
      if (tempName.empty()) ThrowFileError("Cannot create file", std::filesystem::temp_directory_path(), ENOENT);
    };
    const std::filesystem::path chosen = PathFromUtf8(tempName);
    // The window runs this on a worker; nothing in it asks the user anything.
    bool cancelled = false;
    std::string sourceChanged;  // a loose file that is no longer the one injected: why
    RunJob(context.Window, [&](TJobControl& job) {
      temp = TScratchFile::Create(chosen.parent_path(), Utf8Of(chosen.filename()), chosen);
      try {
        written = WritePackTo(temp->File(), [&](std::uint64_t done, std::uint64_t total) {
          if (context.Progress) context.Progress(done, total);
          job.Report(done, total);
        }, looseSizes);
      } catch (const TFileChanged& changed) {
        // Nothing of it is kept: the scratch file goes with `temp`.
        if (changed.Path() != PathFromUtf8(HAKFileName)) {
          sourceChanged = changed.what();
          return;
        }
        placed.Status = TPlaceResult::TStatus::Changed;
        return;
      } catch (const TJobCancelled&) {
        // Cancelled while it was written: the scratch file goes and the pack stays as it was.
        temp.reset();
        cancelled = true;
        return;
      }
      temp->File().Sync();
      complete = true;
      placed = PutInPlace(*temp, HAKFileName, HAKFileStamp);
      // Changed: the pack was replaced by someone else meanwhile, and this pack is not to take its
      // place (it may go elsewhere, below). Otherwise the complete pack is kept under the chosen name.
      if (!placed && placed.Status != TPlaceResult::TStatus::Changed)
        while (!temp->KeepAs(tempName)) nextName();
    });
    if (cancelled) return TSaveOutcome::Cancelled;
    if (!sourceChanged.empty()) {
      prompter.Message(TMessageKind::Error, "Unable to save the changes, because " + sourceChanged + ".");
      return TSaveOutcome::SourceMissing;
    }
  }

  switch (placed.Status) {
    case TPlaceResult::TStatus::Placed:
      break;
    case TPlaceResult::TStatus::Changed:
      // The edits stay; a complete new pack may still be saved under another name.
      if (!complete || !context.OfferOtherName) {
        prompter.Message(TMessageKind::Error, TPackChanged{PathFromUtf8(HAKFileName), TChangedDuring::Save}.Text());
        return TSaveOutcome::PackChanged;
      }
      if (!SaveElsewhere(*temp, prompter, placed)) return TSaveOutcome::PackChanged;
      break;
    case TPlaceResult::TStatus::ReadOnly:
    case TPlaceResult::TStatus::Failed:
      // The pack is untouched and lacks the edits: they stay, and the message says why.
      prompter.Message(TMessageKind::Error, kSaveFailedTempKept + tempName + "\r\n\r\n" + placed.Reason + ".");
      return TSaveOutcome::KeptInTempFile;
  }
  // The records now locate their bytes in the new pack.
  for (std::size_t i = 0; i < Records.size(); ++i) {
    Records[i].OffsetToResource = written[i].OffsetToResource;
    Records[i].ResourceSize = written[i].ResourceSize;
    Records[i].Stored = written[i].Stored;
    Records[i].SourcePath = {};
  }
  HAKFileStamp = placed.Stamp;
  prompter.Message(TMessageKind::Information, kSaved);
  Modified = false;
  return TSaveOutcome::Saved;
}

std::string InjectedFileMissingMessage(const tHAKFileRecord& record, const TTypeTable& types) {
  return "Unable to save the changes, because the file \"" + record.SourcePath.string() + "\" injected as \"" +
         ShownFileName(record.ResRef, record.ResType, types) + "\" no longer exists.";
}

bool THAKFile::SaveElsewhere(TScratchFile& temp, IPrompter& prompter, TPlaceResult& placed) {
  if (prompter.Message(TMessageKind::Error,
                       TPackChanged{PathFromUtf8(HAKFileName), TChangedDuring::SaveElsewhere}.Text(),
                       TButtons::YesNo) != TAnswer::Yes)
    return false;
  for (;;) {
    const std::optional<std::string> other = prompter.SaveFile(SaveHAKDialog());
    if (!other || other->empty()) return false;
    // The pack that changed is not to be replaced by this one under another of its names either.
    if (IsSameFile(PathFromUtf8(*other), PathFromUtf8(HAKFileName))) {
      prompter.Message(TMessageKind::Error, TPackChanged{PathFromUtf8(HAKFileName), TChangedDuring::Save}.Text());
      continue;
    }
    placed = PlaceFile(temp, PathFromUtf8(*other));
    if (placed) {
      HAKFileName = *other;
      return true;
    }
    prompter.Message(TMessageKind::Error, placed.Reason + ".");
  }
}

}  // namespace tarnwick::archive
