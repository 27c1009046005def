// One side of the main window as data: the loaded pack's records, path, label, description, ticks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/PackLayout.h"
#include "format/ResTypes.h"
#include "platform/File.h"

namespace tarnwick::combine {

// One resource of a pack loaded into a side: its entry as read (all 16 bytes of the name, how the
// bytes lie in the pack of any version), and the text of its line in the list.
struct tHAKFileRecord : TPackEntry {
  std::string FileName;  // name + "." + extension, single-byte
};

inline constexpr char kNoFileSelected[] = "(No File Selected)";

// What a side shows. Line i of the list is record i: its text is Records[i].FileName, its tick Ticks[i].
struct TSide {
  std::vector<tHAKFileRecord> Records;
  std::filesystem::path Path;               // full path of the loaded pack
  std::string FileLabel = kNoFileSelected;  // "(" + file name part of Path + ")"
  std::string Description;                  // single-byte, CR LF line breaks
  std::vector<bool> Ticks;
  std::optional<TFileStamp> Stamp;  // the pack file as it was when read; records locate bytes in it
  // Counts the loads into the side: a view whose count differs shows new records, not the same
  // records with other ticks.
  std::uint64_t Loads = 0;
};

// The records of a read pack, in key-list order, named by `types`.
std::vector<tHAKFileRecord> RecordsFrom(const TPackContents& pack, const TTypeTable& types);
// Names the records anew by `types`.
void RenameRecords(std::vector<tHAKFileRecord>& records, const TTypeTable& types);

}  // namespace tarnwick::combine
