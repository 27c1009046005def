// THAKFile: loading a pack, its display lines, rename, delete and injection.
#include "archive/HAKFile.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "archive/KeyPack.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"

namespace tarnwick::archive {

THAKFile::THAKFile()
    : THAKFile(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {}

THAKFile::THAKFile(std::uint64_t seed) : random_(seed) {}

void THAKFile::Empty() {
  HAKFileName.clear();
  HAKFileStamp.reset();
  Modified = false;
  Records.clear();
  Description.clear();
  Format = {};
  Oid.reset();
  Bifs.clear();
  isKey_ = false;
  loadFailure_.clear();
}

void THAKFile::Take(TPackContents&& pack, const std::string& path) {
  Records.reserve(pack.Entries.size());
  for (const TPackEntry& entry : pack.Entries)
    Records.push_back({entry, {}, 0});
  Description = std::move(pack.Description);
  Format = pack.Format;
  Oid = pack.Oid;
  HAKFileName = path;
  HAKFileStamp = pack.Stamp;
}

bool THAKFile::LoadFromFile(const std::string& path) {
  // Emptied before the file is opened, so that every failure leaves the object empty.
  Empty();

  TPackRead read = ReadPack(PathFromUtf8(path));
  if (read.Refused()) {
    loadFailure_ = read.Reason();
    return false;
  }
  Take(std::move(read.Value), path);
  return true;
}

bool THAKFile::LoadSalvaged(const std::string& path, std::vector<TLeftResources>& left) {
  Empty();

  const TInputFile file(PathFromUtf8(path));
  TRead<TSalvage> salvage = SalvagePack(file);
  if (salvage.Refused()) {
    loadFailure_ = salvage.Refusal->Reason;
    return false;
  }
  Take(std::move(salvage.Value.Pack), path);
  left = std::move(salvage.Value.Left);
  return true;
}

bool THAKFile::LoadKey(const std::string& path) {
  Empty();

  TRead<TKeyPack> read = ReadBaseGameKey(PathFromUtf8(path));
  if (read.Refused()) {
    loadFailure_ = read.Reason();
    return false;
  }
  TKeyPack& key = read.Value;
  Take(std::move(key.Contents), path);
  for (std::size_t i = 0; i < Records.size(); ++i) Records[i].Bif = key.BifOf[i];
  Bifs.reserve(key.BifPaths.size());
  for (std::size_t b = 0; b < key.BifPaths.size(); ++b) Bifs.emplace_back(key.BifPaths[b], key.BifStamps[b]);
  isKey_ = true;
  return true;
}

std::string THAKFile::DisplayLine(std::size_t index) const {
  const tHAKFileRecord& record = Records.at(index);
  return tarnwick::DisplayLine(index, record.ResRef, record.ResType, record.ResourceSize, Types);
}

std::string THAKFile::ShownFileName(std::size_t index) const {
  const tHAKFileRecord& record = Records.at(index);
  return tarnwick::ShownFileName(record.ResRef, record.ResType, Types);
}

std::vector<std::string> THAKFile::FillFileList() const {
  std::vector<std::string> lines;
  lines.reserve(Records.size());
  for (std::size_t i = 0; i < Records.size(); ++i) lines.push_back(DisplayLine(i));
  return lines;
}

TRenameOutcome THAKFile::RenameEntry(int index, IPrompter& prompter) {
  tHAKFileRecord& record = Records.at(static_cast<std::size_t>(index));
  const std::string current = NameFromResRef(record.ResRef);

  const std::optional<std::string> typed = prompter.InputText(kRenameCaption, kRenamePrompt, Cp1252ToUtf8(current));
  const std::optional<std::string> answer = typed ? Utf8ToCp1252(*typed) : current;
  if (!answer) {
    prompter.Message(TMessageKind::Error, NameNotStorableMessage(*typed));
    return TRenameOutcome::NotStorable;
  }
  if (EqualsIgnoreCaseAscii(*answer, current)) return TRenameOutcome::Unchanged;
  if (HoldsControlByte(*answer)) {
    prompter.Message(TMessageKind::Error, NameControlByteMessage(*typed));
    return TRenameOutcome::NotStorable;
  }
  if (answer->empty() || answer->size() > kResRefSize) {
    prompter.Message(TMessageKind::Error, kNameLength);
    return TRenameOutcome::BadLength;
  }
  if (!IsNameUnique(*answer, record.ResType)) {
    prompter.Message(TMessageKind::Warning, kNameInUse);
    return TRenameOutcome::NameInUse;
  }
  record.ResRef = ResRefFromName(*answer);
  Modified = true;
  return TRenameOutcome::Renamed;
}

bool THAKFile::IsNameUnique(std::string_view name, std::uint32_t type) const {
  for (const tHAKFileRecord& record : Records)
    if (record.ResType == type && EqualsIgnoreCaseAscii(NameFromResRef(record.ResRef), name)) return false;
  return true;
}

void THAKFile::DeleteEntry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Records.size()) return;
  Records.erase(Records.begin() + index);
  Modified = true;
}

namespace {

// The key of a name and type in an index of the records: the name with ASCII letters in capitals.
std::string NameKey(std::string_view name, std::uint32_t type) {
  std::string key = ToUpperAscii(name);
  key.push_back('\0');
  for (int shift = 0; shift < 32; shift += 8) key.push_back(static_cast<char>((type >> shift) & 0xFF));
  return key;
}

}  // namespace

TNameIndex::TNameIndex(std::span<const tHAKFileRecord> records) {
  keys_.reserve(records.size());
  for (const tHAKFileRecord& record : records) Add(record);
}

bool TNameIndex::Holds(std::string_view name, std::uint32_t type) const { return keys_.count(NameKey(name, type)) > 0; }

void TNameIndex::Add(const tHAKFileRecord& record) {
  keys_.insert(NameKey(NameFromResRef(record.ResRef), record.ResType));
}

TInjectOutcome THAKFile::JudgeLooseFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules,
                                        bool replacing,
                                        const std::function<bool(std::string_view, std::uint32_t)>& taken,
                                        tHAKFileRecord& record, const TFileInfo* known) const {
  std::optional<TFileInfo> info;
  if (known) info = *known;
  try {
    if (!known) info = LookUp(PathFromUtf8(path));
  } catch (const TFileError&) {
    // Not to be looked at (a folder on the way may not be searched): as good as gone.
  }
  if (!info) return TInjectOutcome::Vanished;

  const std::string fileName = Utf8Of(PathFromUtf8(path).filename());
  const std::size_t dot = fileName.rfind('.');
  const std::string baseText = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string extText = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);

  if (info->Kind != TFileKind::Regular) {
    prompter.Message(TMessageKind::Error, "\"" + fileName + "\" is not a file and cannot be injected.");
    return TInjectOutcome::NotAFile;
  }
  const std::optional<std::string> base = Utf8ToCp1252(baseText);
  const std::optional<std::string> ext = Utf8ToCp1252(extText);
  if (!base || !ext) {
    prompter.Message(TMessageKind::Error, NameNotStorableMessage(fileName));
    return TInjectOutcome::NotEncodable;
  }
  if (HoldsControlByte(*base)) {
    prompter.Message(TMessageKind::Error, NameControlByteMessage(fileName));
    return TInjectOutcome::NotEncodable;
  }
  // A V1.1 pack's names hold 32 characters, the others' 16.
  if (const std::uint32_t longest = NameSize(Format.Version); base->size() > longest) {
    prompter.Message(TMessageKind::Error, "The file name \"" + baseText + "\" is too long. It must be " +
                                              std::to_string(longest) + " characters or less.");
    return TInjectOutcome::TooLong;
  }
  if (base->empty()) {
    prompter.Message(TMessageKind::Error, "The file name \"" + fileName +
                                              "\" has no name before its extension. It must be 1 to 16 "
                                              "characters long.");
    return TInjectOutcome::TooShort;
  }
  const std::optional<std::uint32_t> type = IsPackExtension(*ext) ? std::nullopt
                                            : rules.NumberedTypes ? ExtToResTypeOrNumber(*ext, Types)
                                                                  : ExtToResType(*ext, Types);
  // A file of no type is looked up as the type 0xFFFFFFFF, which no row has.
  if (!replacing && taken && taken(*base, type.value_or(0xFFFFFFFFu))) {
    prompter.Message(TMessageKind::Warning,
                     "Unable to inject \"" + baseText + "." + extText + "\", because it is already part of the HAK.");
    return TInjectOutcome::Duplicate;
  }
  if (!type) {
    prompter.Message(TMessageKind::Error, baseText + "." + extText + " is an unsupported file type.");
    return TInjectOutcome::Unsupported;
  }
  if (replacing && (!taken || !taken(*base, *type))) {
    prompter.Message(TMessageKind::Error, "ERROR: There is no resource named \"" + baseText + "." + extText +
                                              "\" in the HAK file to replace.");
    return TInjectOutcome::NotInPack;
  }
  if (info->Size > kMaxPackSize) {
    prompter.Message(TMessageKind::Error,
                     "Unable to inject \"" + fileName + "\", because it has " + MoreThanAPackHolds(info->Size) + ".");
    return TInjectOutcome::TooLarge;
  }
  if (!IsAscii(*base)) {
    if (rules.NonAscii == TInjectRules::TNonAscii::Refused) {
      prompter.Message(TMessageKind::Error, NonAsciiNameRefusal(baseText));
      return TInjectOutcome::NonAscii;
    }
    if (rules.NonAscii == TInjectRules::TNonAscii::Warned)
      prompter.Message(TMessageKind::Warning, NonAsciiNameWarning(baseText));
  }
  record = {};
  record.ResRef = ResRefFromName(*base);
  record.ResType = *type;
  record.ResourceSize = static_cast<std::uint32_t>(info->Size);
  record.SourcePath = TSourcePath(PathFromUtf8(path));
  if (rules.ReadAsFound) {
    // A link at the path now (or the file gone) is a link followed: the file it leads to must
    // still be the one judged.
    bool link = true;
    try {
      const std::optional<TFileInfo> itself = LookUp(PathFromUtf8(path), false);
      link = !itself || itself->Kind == TFileKind::Link;
    } catch (const TFileError&) {
    }
    record.SourcePath = TSourcePath(PathFromUtf8(path), TFoundFile{info->Device, info->Inode, info->Size, link});
  }
  return TInjectOutcome::Added;
}

TInjectOutcome THAKFile::InjectFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules) {
  tHAKFileRecord record;
  const TInjectOutcome outcome = JudgeLooseFile(
      path, prompter, rules, false,
      [&](std::string_view name, std::uint32_t type) { return !IsNameUnique(name, type); }, record);
  if (outcome != TInjectOutcome::Added) return outcome;
  Records.push_back(std::move(record));
  Modified = true;
  return outcome;
}

TInjectOutcome THAKFile::InjectFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules,
                                    TNameIndex& names) {
  tHAKFileRecord record;
  const TInjectOutcome outcome = JudgeLooseFile(
      path, prompter, rules, false, [&](std::string_view name, std::uint32_t type) { return names.Holds(name, type); },
      record);
  if (outcome != TInjectOutcome::Added) return outcome;
  names.Add(record);
  Records.push_back(std::move(record));
  Modified = true;
  return outcome;
}

std::vector<TInjectOutcome> THAKFile::InjectFiles(std::span<const std::string> paths, IPrompter& prompter,
                                                  const TInjectRules& rules) {
  TNameIndex names(Records);
  std::vector<TInjectOutcome> outcomes;
  outcomes.reserve(paths.size());
  for (const std::string& path : paths) outcomes.push_back(InjectFile(path, prompter, rules, names));
  return outcomes;
}

TInjectOutcome THAKFile::ReplaceFile(const std::string& path, IPrompter& prompter, const TInjectRules& rules) {
  tHAKFileRecord replacement;
  const TInjectOutcome outcome = JudgeLooseFile(
      path, prompter, rules, true, [&](std::string_view name, std::uint32_t type) { return !IsNameUnique(name, type); },
      replacement);
  if (outcome != TInjectOutcome::Added) return outcome;
  const std::string name = NameFromResRef(replacement.ResRef);
  for (tHAKFileRecord& record : Records) {
    if (record.ResType != replacement.ResType || !EqualsIgnoreCaseAscii(NameFromResRef(record.ResRef), name)) continue;
    record.OffsetToResource = 0;
    record.ResourceSize = replacement.ResourceSize;
    record.SourcePath = replacement.SourcePath;
    record.Stored = {};
    break;
  }
  Modified = true;
  return outcome;
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string NonAsciiNameWarning(std::string_view utf8Name) {
  return "WARNING: The name \"" + std::string(utf8Name) +
         "\" holds characters outside ASCII; some readers refuse the whole pack for it.";
}

std::string NonAsciiNameRefusal(std::string_view utf8Name) {
  return "ERROR: The name \"" + std::string(utf8Name) +
         "\" holds characters outside ASCII, which some readers refuse (--strict).";
}

TCompression THAKFile::InjectedCompression() const {
  if (CompressInjected) return *CompressInjected;
  std::size_t compressed = 0, read = 0;
  for (const tHAKFileRecord& record : Records) {
    if (!record.SourcePath.empty()) continue;
    ++read;
    if (record.Stored.InBuffer()) ++compressed;
  }
  return 2 * compressed > read ? TCompression::Zstd : TCompression::None;
}

TExtractInput THAKFile::ExtractInputOf(std::span<const int> indices) const {
  TExtractInput input{HAKFileName, HAKFileStamp, &Types, indices.size(), {}, Bifs};
  input.ItemAt = [this, indices](std::size_t position) {
    TExtractItem item;
    item.Asked = indices[position];
    if (item.Asked < 0 || static_cast<std::size_t>(item.Asked) >= Records.size()) return item;
    const tHAKFileRecord& record = Records[static_cast<std::size_t>(item.Asked)];
    item.Exists = true;
    item.ResRef = record.ResRef;
    item.ResType = record.ResType;
    item.Offset = record.OffsetToResource;
    item.Size = record.ResourceSize;
    item.SourcePath = &record.SourcePath;
    item.Stored = &record.Stored;
    item.Part = record.Bif;
    return item;
  };
  return input;
}

TExtractSummary THAKFile::ExtractEntries(std::span<const int> indices, const std::string& directory,
                                         const TExtractSink& sink, const TProgress& progress,
                                         const TExtractSettings& settings) const {
  return Extract(ExtractInputOf(indices), PathFromUtf8(directory), sink, progress, settings);
}

TExtractResult THAKFile::ExtractEntry(int index, const std::string& directory) const {
  TExtractResult result;
  const TExtractSummary summary = ExtractEntries(std::span<const int>(&index, 1), directory,
                                                 [&](std::size_t, const TExtractResult& told) { result = told; });
  if (summary.Refusal != TExtractRefusal::None) result.Reason = summary.Message;
  return result;
}

std::vector<bool> THAKFile::RepeatedFileNames(std::span<const int> indices) const {
  return archive::RepeatedFileNames(ExtractInputOf(indices));
}

bool IsPackExtension(std::string_view ext) { return EqualsIgnoreCaseAscii(ext, kPackExtension); }

std::string NameControlByteMessage(std::string_view utf8Name) {
  return "ERROR: The name \"" + VisibleText(utf8Name) + "\" holds a control character, which no file name may hold.";
}

std::string NameNotStorableMessage(std::string_view utf8Name) {
  return "ERROR: The name \"" + std::string(utf8Name) + "\" holds a character that cannot be stored in a HAK file.";
}

}  // namespace tarnwick::archive
