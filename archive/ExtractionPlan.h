// What an extraction is given, and its plan: which records are written, from where, and which way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/PackLayout.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "platform/File.h"

namespace tarnwick::archive {

// One record asked for extraction: where its bytes are and what its file is called.
struct TExtractItem {
  bool Exists = false;  // false: the number `Asked` names no record of the pack
  int Asked = 0;        // the record's number, as asked
  TResRef ResRef{};
  std::uint32_t ResType = 0;
  std::uint64_t Offset = 0, Size = 0;       // in the pack; Size uncompressed
  const TSourcePath* SourcePath = nullptr;  // a loose file taken whole as it is now; null or empty: the pack
  const TStoredForm* Stored = nullptr;      // how the bytes lie in the pack
  std::uint32_t Part = 0;                   // with TExtractInput::Parts: the file of them its bytes lie in
  bool Loose() const { return SourcePath && !SourcePath->empty(); }
};

// An extraction's input: the pack as it was read, and the records in the order asked, looked up
// one at a time (ItemAt, from any thread) rather than copied, for packs of millions of records.
struct TExtractInput {
  std::string PackPath;
  std::optional<TFileStamp> PackStamp;  // the version read; nothing: the pack is taken as it is
  const TTypeTable* Types = nullptr;    // names the files by their types
  std::size_t Count = 0;
  std::function<TExtractItem(std::size_t position)> ItemAt;
  // The files the records' bytes lie in when they are not PackPath (a base game's key file, whose
  // resources lie in its BIFs), each opened only as the version read; an item names its Part.
  std::vector<TSourcePath> Parts = {};

  // The name of the file of the item at `position` on disk (UTF-8), for an item that exists.
  std::string ShownName(std::size_t position) const;
};

// Everything judged before a file is written.
struct TExtractPlan {
  std::vector<std::pair<std::size_t, std::string>> Refused;  // positions not to be written, and why
  // Positions whose file name an earlier position has (empty while fewer than two are written):
  // these go the replacing way, whatever is there, so that the later one lands last.
  std::vector<bool> Repeated;
  std::size_t Pending = 0;   // positions to write
  bool ReadsPack = false;    // some of them from the pack (the others from loose files)
  std::uint64_t Total = 0;   // bytes to copy
  std::uint64_t Needed = 0;  // the room they take, in whole blocks
};

// The plan of `input` on a file system of blocks of `block` bytes.
TExtractPlan PlanExtraction(const TExtractInput& input, std::uint64_t block);

// For each item, whether an earlier one has the same file name; an item of no record never is.
std::vector<bool> RepeatedFileNames(const TExtractInput& input);

}  // namespace tarnwick::archive
