// THAKFile: one pack under edit, its records, its edits, extraction, injection and its save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/Extraction.h"
#include "format/PackLayout.h"
#include "format/Salvage.h"
#include "format/PackWriter.h"
#include "format/Progress.h"
#include "format/ResTypes.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "prompt/PackChanged.h"
#include "prompt/Prompter.h"
#include "prompt/WriteWindow.h"

namespace tarnwick::archive {

// One resource of the pack under edit: its entry as read from the file at HAKFileName (the name
// NUL-padded, the type kept whole), or for an injected record its name, type and size with
// OffsetToResource 0 and no stored form.
struct tHAKFileRecord : TPackEntry {
  // The loose file of an injected record, carrying the file as it was judged when it is to be read
  // only as that file (TInjectRules::ReadAsFound); empty for one read from the pack.
  TSourcePath SourcePath;
  // Of a base game's key file: the index in THAKFile::Bifs of the BIF its bytes lie in.
  std::uint32_t Bif = 0;
};

// Texts the user is told.
inline constexpr char kRenameCaption[] = "Rename File";
inline constexpr char kRenamePrompt[] = "Enter new name:";
inline constexpr char kNameLength[] = "ERROR: You must enter a name between 1 and 16 characters long.";
inline constexpr char kNameInUse[] =
    "WARNING: The file name you selected is already in use. Please select a unique name.";
inline constexpr char kSaveQuestion[] = "Would you like to save your changes to the current HAK file?";
inline constexpr char kNoTempFile[] = "Unable to create temp file, save failed.";
inline constexpr char kSaved[] = "The changes have been saved.";
inline constexpr char kSaveFailedTempKept[] =
    "An error occured while attempting to save the changes. You may find a complete version of the changes in this "
    "temp file: ";

// What became of one file offered for injection.
enum class TInjectOutcome {
  Added,
  Vanished,      // no longer there: passed over without a message
  TooLong,       // base name over 16 stored bytes
  TooShort,      // nothing before the extension
  Duplicate,     // same name (ASCII case ignored) and type already there
  Unsupported,   // extension not in the type table, or a HAK pack's own (kPackExtension)
  NotEncodable,  // a character windows-1252 cannot store
  NotAFile,      // a directory or other non-regular file
  TooLarge,      // more bytes than a pack can address
  NonAscii,      // a name with bytes outside ASCII, refused by TInjectRules::NonAscii
  NotInPack,     // a replacement for a name and type the pack does not hold
};

// How a loose file is judged beyond the editor's Inject rules: the command line takes back what
// extraction writes, and tells of names that other readers refuse.
struct TInjectRules {
  // NAME.NUMBER (as a type the table does not name is extracted) is taken as that type number.
  bool NumberedTypes = false;
  enum class TNonAscii {
    Allowed,  // stored as they are, as the editor does
    Warned,   // stored, with a warning (NonAsciiNameWarning)
    Refused,  // refused with NonAsciiNameRefusal
  } NonAscii = TNonAscii::Allowed;
  // The file is read, when the pack is written, only as the file judged (the same device, inode
  // and size: one swapped for a link, replaced, grown or cut since is refused), and a link at its
  // path is followed only when it was a link when judged. Off, the file is taken as it is then, as
  // the editor's injection does.
  bool ReadAsFound = false;
};

// The texts of a name whose bytes are not all ASCII; `utf8Name` as the user typed or chose it.
std::string NonAsciiNameWarning(std::string_view utf8Name);
std::string NonAsciiNameRefusal(std::string_view utf8Name);
bool IsAscii(std::string_view bytes);

// A HAK pack is never injected into another, also where the type table names its type.
inline constexpr char kPackExtension[] = "hak";
bool IsPackExtension(std::string_view ext);

// What became of a rename.
enum class TRenameOutcome {
  Renamed,
  Unchanged,    // cancelled, or the same name in any letter case: nothing shown, nothing changed
  BadLength,    // refused with kNameLength: empty, or longer than 16 stored bytes
  NameInUse,    // refused with kNameInUse: another record of the type has that name
  NotStorable,  // refused with NameNotStorableMessage: a character windows-1252 cannot store
};

// What became of a save. A plain enum: the save tells its messages itself, since they stand
// between its questions (a pack changed on disk leads to the offer of another name, the save
// dialog and its refusals, as often as the user tries), and the pack it is about is always
// HAKFileName; what the caller needs is only which way the save ended.
enum class TSaveOutcome {
  NothingToSave,   // not modified: nothing asked
  Declined,        // the user answered No
  Cancelled,       // the user answered Cancel (or Escape, or closed the box), or cancelled the write:
                   // nothing written, the pack as it was, Modified kept
  SourceMissing,   // an injected file is gone: refused with a message, nothing written
  NoTempFile,      // no temporary directory: kNoTempFile shown, nothing written
  KeptInTempFile,  // the new pack is complete but could not replace the pack: the temp file named
                   // with the reason, Modified kept
  PackChanged,     // the pack changed on disk since it was opened: refused, nothing written
  Saved,           // the new pack replaced the pack
};

// A save's outcome as the window reads it, the way the save's boolean result and its `cancelled`
// flag say it:
//   Saved                                true              (Apply goes off; closing, opening go on)
//   Cancelled, SourceMissing,            false, cancelled  (the edits stay: no closing, no opening)
//   KeptInTempFile, PackChanged
//   NothingToSave, Declined, NoTempFile  false             (closing and opening go on as after No)
// A pack kept in a temporary file is not saved: the pack still lacks the edits, so Apply stays on
// and the window keeps them rather than close or open another pack as after a save.
struct TSaveResult {
  bool Written = false;
  bool Cancelled = false;
};
TSaveResult SaveResult(TSaveOutcome outcome);

// What a save touches outside the archive object: whom it asks and tells, the window it locks
// while it writes, that window's Busy flag, and who watches the writing (see WritePack).
struct TSaveContext {
  IPrompter& Prompter;
  IWriteWindow* Window = nullptr;  // none: nothing to lock
  bool* Busy = nullptr;            // none: no flag to set
  TProgress Progress = {};
  // After the pack changed on disk, a complete new pack is offered to be saved under another name
  // (a save dialog); false where no one can choose one (the command line).
  bool OfferOtherName = true;
};

// The refusal of a name holding a control character (shown as \xNN), which extraction could not
// give a file.
std::string NameControlByteMessage(std::string_view utf8Name);
// The refusal of a name that windows-1252 cannot store; `utf8Name` as the user typed or chose it.
// (A description is refused with kDescriptionNotStorable.)
std::string NameNotStorableMessage(std::string_view utf8Name);
// The save's refusal when an injected file has gone since it was injected; the record named by
// `types`.
std::string InjectedFileMissingMessage(const tHAKFileRecord& record, const TTypeTable& types);

// The names and types of records, ASCII case ignored: a look-up in place of a scan of the records,
// for many injections in a row. It does not follow the records; whoever deletes or renames one
// makes a new index.
class TNameIndex {
 public:
  explicit TNameIndex(std::span<const tHAKFileRecord> records);
  bool Holds(std::string_view name, std::uint32_t type) const;  // `name` single-byte
  void Add(const tHAKFileRecord& record);

 private:
  std::unordered_set<std::string> keys_;
};

class THAKFile {
 public:
  // The digits of temporary names come from a generator seeded once, here.
  THAKFile();
  explicit THAKFile(std::uint64_t seed);

  std::string HAKFileName;  // pack last loaded successfully; empty before and after a failed load
  std::optional<TFileStamp>
      HAKFileStamp;  // the version of HAKFileName that was read; kept records locate their bytes in it
  bool Modified = false;
  std::vector<tHAKFileRecord> Records;
  std::string Description;  // single-byte, CR LF line breaks
  TPackFormat Format;       // FileType and version read, and written back by the save
  std::optional<TOid> Oid;  // E1.0's, written back by the save
  // How injected files go into an E1.0 pack (None or Zstd); nothing: as most of the pack's
  // resources are stored.
  std::optional<TCompression> CompressInjected;
  TCompression InjectedCompression() const;
  // Names the records (list lines, extracted files, messages) and judges injected files' types.
  // A load keeps it.
  TTypeTable Types = StandardTypes();

  // Replaces everything by the pack at `path`. False when it is not a HAK pack or does not fit in
  // its own file (LoadFailure() says which); a file that cannot be opened throws TFileError.
  bool LoadFromFile(const std::string& path);
  const std::string& LoadFailure() const { return loadFailure_; }
  // Replaces everything by what can be taken out of the damaged pack at `path` (SalvagePack): the
  // records of its sound resources, the description when it lies inside, and in `left` what was
  // left out. False, and `left` untouched, when it is no pack of the family at all (LoadFailure()
  // says why). The records locate their bytes in the version read, as a load's do.
  bool LoadSalvaged(const std::string& path, std::vector<TLeftResources>& left);

  // Replaces everything by the base game's key file at `path` (ReadBaseGameKey), which is only read:
  // the records of its resources, each locating its bytes in one of Bifs. False when it is not a key
  // file that is read or does not hold together with its BIFs (LoadFailure() says why); a key or
  // BIF that cannot be found or opened throws TFileError.
  bool LoadKey(const std::string& path);
  // Loaded from a key file: nothing may be changed or written.
  bool IsKey() const { return isKey_; }
  // The BIFs of a key file's records, each as the version read; empty for a pack.
  std::vector<TSourcePath> Bifs;

  // "3: sword.mdl (512)", UTF-8; one line per record.
  std::string DisplayLine(std::size_t index) const;
  // "sword.mdl", UTF-8: the file name of record `index` as its line shows it.
  std::string ShownFileName(std::size_t index) const;
  std::vector<std::string> FillFileList() const;

  // Asks for a new name through the prompter and applies it when acceptable, or tells why not.
  // `index` must be valid.
  TRenameOutcome RenameEntry(int index, IPrompter& prompter);
  // `name` is single-byte.
  bool IsNameUnique(std::string_view name, std::uint32_t type) const;
  void DeleteEntry(int index);  // a bad index is ignored
  // Writes the record's bytes to `directory` + name + "." + extension; never outside `directory`.
  // An existing file of that name is replaced as a whole (a link there is replaced, not followed)
  // and keeps its permission bits and, where the process may set them, its owner and group. An
  // extraction refused as a whole gives its message as the reason.
  TExtractResult ExtractEntry(int index, const std::string& directory) const;
  // Extracts the records `indices`, each as ExtractEntry does, several files at a time, and tells
  // `sink` of each in the order of `indices`. Of two records with one file name, the one asked for
  // later is what the file holds in the end (as when written one after the other). Refused as a
  // whole, with nothing written and nothing told to `sink`: the pack changed since it was read
  // (HAKFileStamp), or the files would not fit in the file system. New files appear under their
  // names only once complete; files that replace others are flushed to the disk together and then
  // renamed over them, so that a name holds the old file or the complete new one, never a part.
  // `progress` hears of the bytes copied so far, on the calling thread.
  TExtractSummary ExtractEntries(std::span<const int> indices, const std::string& directory, const TExtractSink& sink,
                                 const TProgress& progress = {}, const TExtractSettings& settings = {}) const;
  // For each of `indices`, whether an earlier one names a record of the same file name (the same
  // bytes); an index that names no record is never a repeat.
  std::vector<bool> RepeatedFileNames(std::span<const int> indices) const;
  // The records `indices` as an extraction takes them; it looks into this, which must outlive it.
  TExtractInput ExtractInputOf(std::span<const int> indices) const;

  // Judges one file offered for injection, tells the user why it is refused, and appends its record
  // (setting Modified) when it passes.
  TInjectOutcome InjectFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules = {});
  // The same, with the names already there looked up in `names`, which must hold the records' names
  // and is given the one appended.
  TInjectOutcome InjectFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules, TNameIndex& names);
  // Judges and appends the files one after the other, each as InjectFile does (the ones that pass
  // are added even when others are refused); the names already there are looked up in an index
  // made once, so many files cost no more each than a few.
  std::vector<TInjectOutcome> InjectFiles(std::span<const std::string> paths, IPrompter& prompter,
                                          const TInjectRules& rules = {});
  // Replaces the bytes of the record of the file's name (ASCII case ignored) and type by the file,
  // which is judged as InjectFile judges it; the record keeps its place and its stored name. Added
  // when replaced; NotInPack (told) when the pack holds no such record.
  TInjectOutcome ReplaceFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules = {});
  // Judges the file at `path` for injection by the rules and the type table (`replacing`: for
  // ReplaceFile), telling the user why it is refused; `taken` (single-byte name, type) says whether a
  // record of that name and type is there (none: never). Added fills `record`; nothing is changed.
  // `known`: what is at `path`, looked up already.
  TInjectOutcome JudgeLooseFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules, bool replacing,
                                const std::function<bool(std::string_view, std::uint32_t)>& taken,
                                tHAKFileRecord& record, const TFileInfo* known = nullptr) const;

  // Writes the archive as a pack to `out`, which must be empty: records kept from the pack read from
  // the version of HAKFileName that was loaded (TFileChanged when the file is another version now),
  // injected files whole as they are now. Gives where each record's bytes landed. `looseSizes`, when
  // given, holds for each record the size its injected file was just found to have (an entry for
  // every record; those kept from the pack are not looked at), so that no file is looked up twice.
  std::vector<TWrittenResource> WritePackTo(TOutputFile& out, const TProgress& progress = {},
                                            std::span<const std::uint64_t> looseSizes = {}) const;

  // Asks, writes the new pack to a temporary file and puts it in place of the pack. Busy is set and
  // the window locked while the pack is written; both are undone on every path out, exceptions
  // included. Refused before anything is written (a message, Modified kept): no temporary directory
  // (NoTempFile), or an injected file that is gone (SourceMissing: the edits are to be kept, not
  // dropped as after No). A pack that is no longer the version that was loaded, when its bytes are
  // read or when the new pack is to take its place, refuses the save with TPackChanged's Save text and
  // leaves nothing written (PackChanged, Modified kept); when the new pack was complete by then,
  // the message offers to save it under another name instead (its SaveElsewhere text; Saved,
  // and HAKFileName names it, when the user does); two saves of one pack cannot both pass
  // (PlaceFile). Another failure while writing removes the temporary file and throws, Modified
  // kept. The old pack is never deleted: the new one is put in its place by PlaceFile; a pack that
  // is read-only or could not be replaced is left as it is and the complete temporary file named
  // with the reason (KeptInTempFile, Modified kept). After a replacement the records locate their
  // bytes in the new pack, and HAKFileStamp is its version.
  TSaveOutcome SaveChanges(const TSaveContext& context);
  // A path of a file that does not exist yet in the system's temporary directory, or empty.
  std::string MakeTempFileName();

 private:
  // The save's WriteRecordData step, split in two: this says where record `index`'s bytes are and
  // how many to take, as they are at save time, and WritePack appends them with the others. `pack`
  // is HAKFileName as the version read, shared by every record kept from it; `looseSize`, the size of
  // an injected file when it was looked up already.
  TOutputResource RecordDataSource(std::size_t index, const TSourcePath& pack,
                                   std::optional<std::uint64_t> looseSize = std::nullopt) const;

  // After the pack was replaced on disk while a complete new pack waited in `temp`: asks whether
  // to save it under another name, and puts it there (never over a name of the changed pack).
  // True when it was placed (`placed` tells where it now is, HAKFileName names it).
  bool SaveElsewhere(TScratchFile& temp, IPrompter& prompter, TPlaceResult& placed);

  // Appends six random digits to `digits` until the name in the temporary directory is free;
  // empty when there is no temporary directory.
  std::string NextTempName(std::string& digits);

  std::mt19937_64 random_;
  // Everything a load replaces, emptied; then the records and header of a read pack taken over.
  void Empty();
  void Take(TPackContents&& pack, const std::string& path);
  std::string loadFailure_;
  bool isKey_ = false;
};

}  // namespace tarnwick::archive
