// The merge of a stack's 2DA tables.
#include "analysis/TableMerge.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/TableRows.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/File.h"

namespace tarnwick::analysis {

TBaseFile ReadBaseFile(const std::filesystem::path& path) {
  const TInputFile file(path);
  if (file.Size() > contents::kMaxTwoDASize)
    throw std::runtime_error("\"" + Utf8Of(path) + "\" is no 2DA table: " + std::to_string(file.Size()) +
                             " bytes, more than a table is read up to");
  std::string text(file.Size(), '\0');
  file.ReadAt(0, {reinterpret_cast<unsigned char*>(text.data()), text.size()});
  TRead<contents::TTwoDA> table = contents::ReadTwoDA(std::move(text));
  if (table.Refused()) throw std::runtime_error("\"" + Utf8Of(path) + "\" is no 2DA table: " + table.Reason());
  return {path, std::move(table.Value), Utf8Of(path)};
}

TGameTables::TGameTables(const std::filesystem::path& gameDir) {
  std::error_code error;
  const bool isFile = std::filesystem::is_regular_file(gameDir, error);
  keyPaths_ = isFile ? std::vector{gameDir} : FindGameKeys(gameDir);
  if (keyPaths_.empty()) throw std::runtime_error("no key file in \"" + Utf8Of(gameDir) + "\" or its data folder");
  const std::filesystem::path root = isFile ? gameDir.parent_path() : gameDir;
  for (const std::filesystem::path& key : keyPaths_) {
    TRead<TKeyPack> read = ReadKeyPack(key, root);
    if (read.Refused())
      throw std::runtime_error("\"" + Utf8Of(key) + "\" is not read as the game's key: " + read.Reason());
    keys_.push_back(std::move(read.Value));
  }
}

std::optional<TBaseFile> TGameTables::Find(std::string_view name) const {
  const std::string upper = ToUpperAscii(name);
  for (std::size_t k = keys_.size(); k-- > 0;) {
    const TKeyPack& key = keys_[k];
    for (std::size_t i = 0; i < key.Contents.Entries.size(); ++i) {
      const TPackEntry& entry = key.Contents.Entries[i];
      if (entry.ResType != contents::kTwoDAResType ||
          ToUpperAscii(ResourceFileName(entry.ResRef, entry.ResType, StandardTypes())) != upper)
        continue;
      const std::filesystem::path& bif = key.BifPaths[key.BifOf[i]];
      const TInputFile file(bif, key.BifStamps[key.BifOf[i]]);
      const std::string shown = Utf8Of(keyPaths_[k]) + " (" + std::string(name) + " in " + Utf8Of(bif) + ")";
      TRead<contents::TTwoDA> table = ReadTableAt(file, entry, name);
      if (table.Refused())
        throw std::runtime_error("the game's " + std::string(name) + " is no 2DA table: " + table.Reason());
      return TBaseFile{bif, std::move(table.Value), shown};
    }
  }
  return std::nullopt;
}

TTablePick PreferPacks(std::vector<std::uint32_t> packs) {
  return [packs = std::move(packs)](const TTableMerge& table,
                                    const contents::TTwoDAConflict& conflict) -> std::optional<std::size_t> {
    for (std::uint32_t pack : packs)
      for (const auto& offer : conflict.Offers)
        for (std::size_t source : offer.Sources)
          if (table.Sources[source].Pack == pack) return source;
    return std::nullopt;
  };
}

namespace {

// The base file of each table by its name: a file whose name names no table is refused, unless
// exactly one table is merged and no file names it: then that file is its base (BaseFileRenamed).
std::vector<const TBaseFile*> BaseFilesOf(std::vector<TTableMerge>& tables, std::span<const TBaseFile> files) {
  std::vector<const TBaseFile*> baseOf(tables.size(), nullptr);
  std::vector<const TBaseFile*> unmatched;
  for (const TBaseFile& file : files) {
    const std::string upper = ToUpperAscii(Utf8Of(file.Path.filename()));
    bool matched = false;
    for (std::size_t t = 0; t < tables.size(); ++t)
      if (ToUpperAscii(tables[t].Name) == upper) baseOf[t] = &file, matched = true;
    if (!matched) unmatched.push_back(&file);
  }
  // With no table to merge, that is what the caller tells.
  if (unmatched.empty() || tables.empty()) return baseOf;
  if (tables.size() == 1 && unmatched.size() == 1 && !baseOf[0]) {
    baseOf[0] = unmatched[0];
    tables[0].BaseFileRenamed = true;
    return baseOf;
  }
  throw std::runtime_error("the base file \"" + Utf8Of(unmatched[0]->Path) + "\" is named for no 2DA table that " +
                           (tables.size() == 1 ? "is merged (" + tables[0].Name + " is)"
                                               : "more than one of the packs holds") +
                           ": name it as the table it is the base of");
}

}  // namespace

std::vector<TTableMerge> MergeTables(TStackFiles& files, const TTableMergeRequest& request) {
  const TStack& stack = files.Stack();
  const std::uint32_t packCount = request.PackCount.value_or(static_cast<std::uint32_t>(stack.Packs().size()));
  std::vector<std::string> only;
  for (const std::string& name : request.Only) only.push_back(ToUpperAscii(name));

  // The tables to merge, and the copy of the highest base pack of each.
  std::vector<TTableMerge> tables;
  std::vector<std::optional<TCopy>> basePackCopies;
  for (std::size_t key : stack.Clashes()) {
    if (!IsTableKey(stack, key)) continue;
    const std::span<const TCopy> copies = stack.Copies(key);
    TTableMerge table;
    table.Key = key;
    std::optional<TCopy> basePackCopy;
    for (const TCopy copy : copies) {
      if (copy.Pack < packCount)
        table.Sources.push_back(copy);
      else if (!basePackCopy)
        basePackCopy = copy;
    }
    if (table.Sources.size() < 2) continue;
    table.Name = ListedName(stack, copies[0], StandardTypes());
    const std::string upper = ToUpperAscii(table.Name);
    if (!only.empty() && std::find(only.begin(), only.end(), upper) == only.end()) continue;
    tables.push_back(std::move(table));
    basePackCopies.push_back(basePackCopy);
  }
  const std::vector<const TBaseFile*> baseFiles = BaseFilesOf(tables, request.BaseFiles);

  for (std::size_t t = 0; t < tables.size(); ++t) {
    TTableMerge& table = tables[t];
    const std::optional<TCopy>& basePackCopy = basePackCopies[t];
    const TBaseFile* baseFile = baseFiles[t];
    std::optional<TBaseFile> gameFile;
    if (!baseFile && request.Game) gameFile = request.Game->Find(table.Name);
    if (gameFile) baseFile = &*gameFile;
    // The copies are read side by side: the packs' in load order, then the base pack's.
    std::vector<TCopy> toRead = table.Sources;
    if (!baseFile && basePackCopy) toRead.push_back(*basePackCopy);
    std::vector<TRead<contents::TTwoDA>> read = ReadTableCopies(files, toRead);
    if (request.Rewrite)
      for (std::size_t i = 0; i < read.size(); ++i)
        if (read[i].Ok()) request.Rewrite(toRead[i], read[i].Value);
    for (std::size_t i = 0; i < read.size() && table.Refusal.empty(); ++i)
      if (read[i].Refused())
        table.Refusal =
            table.Name + " of " + PackName(stack.Packs()[toRead[i].Pack]) + " is no 2DA table: " + read[i].Reason();
    auto tableOf = [&read](std::size_t i) -> const contents::TTwoDA& { return read[i].Value; };
    if (baseFile) {
      table.BaseKind = gameFile ? TTableMerge::TBaseKind::Game : TTableMerge::TBaseKind::File;
      table.BaseShown = baseFile->Shown;
    } else {
      table.BaseKind = basePackCopy ? TTableMerge::TBaseKind::BasePack : TTableMerge::TBaseKind::LowestCopy;
      table.BaseCopy = basePackCopy ? *basePackCopy : table.Sources.back();
      table.BaseShown = PackName(stack.Packs()[table.BaseCopy->Pack]);
    }
    if (table.Refusal.empty()) {
      const contents::TTwoDA& base = baseFile ? baseFile->Table : tableOf(read.size() - 1);
      std::vector<const contents::TTwoDA*> sources;
      for (std::size_t i = 0; i < table.Sources.size(); ++i) sources.push_back(&tableOf(i));
      contents::TTwoDAPick pick;
      if (request.Pick) pick = [&](const contents::TTwoDAConflict& conflict) { return request.Pick(table, conflict); };
      table.Merge = contents::MergeTwoDA(base, sources, pick);
      if (!table.Merge.Refusal.empty()) table.Refusal = table.Name + " cannot be merged: " + table.Merge.Refusal;
    }
  }
  return tables;
}

std::vector<std::string> UnmatchedNames(std::span<const TTableMerge> tables, const TTableMergeRequest& request) {
  std::vector<std::string> unmatched;
  for (const std::string& name : request.Only)
    if (std::none_of(tables.begin(), tables.end(),
                     [&](const TTableMerge& table) { return ToUpperAscii(table.Name) == ToUpperAscii(name); }))
      unmatched.push_back(name);
  return unmatched;
}

std::vector<std::string> SourceNames(const TStack& stack, const TTableMerge& table) {
  std::vector<std::string> names;
  for (const TCopy copy : table.Sources) names.push_back(PackName(stack.Packs()[copy.Pack]));
  return names;
}

std::vector<TOutputResource> MergedTableResources(const TStack& stack, std::span<const TTableMerge> tables,
                                                  TMemoryFile& into) {
  std::vector<TOutputResource> resources;
  for (const TTableMerge& table : tables) {
    if (!table.Settled()) throw std::invalid_argument("MergedTableResources: a table with conflicts");
    const std::string bytes = contents::WriteTwoDA(table.Merge.Table);
    if (bytes.size() > kMaxPackSize)
      throw std::length_error("the merged " + table.Name + " is larger than a pack holds");
    const TPackEntry& entry = stack.Entry(table.Sources[0]);
    resources.push_back(
        {entry.ResRef, entry.ResType, into.Path(), into.File().Position(), static_cast<std::uint32_t>(bytes.size())});
    into.File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }
  return resources;
}

}  // namespace tarnwick::analysis
