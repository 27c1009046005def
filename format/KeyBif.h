// The bounded readers of the base game's resource index: a KEY V1 key file and the BIFF V1 BIF
// files it names. A key file and its BIFs together read like one pack: names and types from the
// key, each resource's bytes inside one of the BIFs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/PackLayout.h"
#include "format/PackReader.h"
#include "format/Refusal.h"
#include "platform/File.h"

namespace tarnwick {

// A key file (all integers little-endian, offsets absolute):
//   header      "KEY " "V1  " BIFCount KeyCount OffsetToFileTable OffsetToKeyTable BuildYear
//               BuildDay, 32 reserved bytes (64 bytes)
//   file table  BIFCount x { FileSize, FilenameOffset, FilenameSize (16 bits), Drives (16 bits) }
//   file names  FilenameSize bytes at each FilenameOffset, NUL-terminated, "data\name.bif"
//   key table   KeyCount x { ResRef[16], ResourceType (16 bits), ResID }: ResID's upper 12 bits
//               are the BIF's index in the file table, its lower 20 the resource's index in that
//               BIF's variable resource table
// A BIF file:
//   header      "BIFF" "V1  " VariableResourceCount FixedResourceCount VariableTableOffset (20 bytes)
//   variable    VariableResourceCount x { ID, Offset, FileSize, ResourceType }
//   resources   each resource's FileSize bytes at its Offset
inline constexpr char kKeySignature[] = "KEY V1  ";
inline constexpr char kBifSignature[] = "BIFFV1  ";
inline constexpr std::uint32_t kSignatureSize = 8;  // FileType and FileVersion of both

// Key header fields, from the start of the file.
inline constexpr std::uint32_t kOffBIFCount = 8;
inline constexpr std::uint32_t kOffKeyCount = 12;
inline constexpr std::uint32_t kOffOffsetToFileTable = 16;
inline constexpr std::uint32_t kOffOffsetToKeyTable = 20;
inline constexpr std::uint32_t kOffKeyBuildYear = 24;
inline constexpr std::uint32_t kOffKeyBuildDay = 28;
inline constexpr std::uint32_t kKeyHeaderSize = 64;
// A file-table entry.
inline constexpr std::uint32_t kOffBifFileSize = 0;
inline constexpr std::uint32_t kOffFilenameOffset = 4;
inline constexpr std::uint32_t kOffFilenameSize = 8;  // 16 bits
inline constexpr std::uint32_t kOffDrives = 10;       // 16 bits
inline constexpr std::uint32_t kKeyFileEntrySize = 12;
// A key-table entry.
inline constexpr std::uint32_t kOffKeyResRef = 0;
inline constexpr std::uint32_t kOffKeyResourceType = 16;  // 16 bits
inline constexpr std::uint32_t kOffKeyResID = 18;
inline constexpr std::uint32_t kKeyEntrySizeV1 = 22;
// BIF header fields.
inline constexpr std::uint32_t kOffVariableResourceCount = 8;
inline constexpr std::uint32_t kOffFixedResourceCount = 12;
inline constexpr std::uint32_t kOffVariableTableOffset = 16;
inline constexpr std::uint32_t kBifHeaderSize = 20;
// A variable-table entry.
inline constexpr std::uint32_t kOffBifID = 0;
inline constexpr std::uint32_t kOffBifOffset = 4;
inline constexpr std::uint32_t kOffBifResourceSize = 8;
inline constexpr std::uint32_t kOffBifResourceType = 12;
inline constexpr std::uint32_t kBifVariableEntrySize = 16;

inline constexpr std::uint32_t kResIdBifShift = 20;
inline constexpr std::uint32_t kResIdIndexMask = (1u << kResIdBifShift) - 1;

struct TKeyBifName {
  std::string FileName;  // as stored, up to its NUL ("data\2da.bif")
  std::uint32_t FileSize = 0;
  std::uint16_t Drives = 0;
};

struct TKeyResource {
  TResRef ResRef{};
  std::uint32_t ResType = 0;  // the stored 16 bits
  std::uint32_t ResID = 0;
  std::uint32_t Bif() const { return ResID >> kResIdBifShift; }
  std::uint32_t Index() const { return ResID & kResIdIndexMask; }
};

struct TKeyFile {
  std::vector<TKeyBifName> Bifs;
  std::vector<TKeyResource> Resources;  // key table order
  std::uint32_t BuildYear = 0, BuildDay = 0;
};

struct TBifResource {
  std::uint32_t ID = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  std::uint32_t ResType = 0;
};

// The key file open in `file`: every BIF name and key entry inside the file, and every entry's
// BIF index inside the file table. Refused NotThisFormat without the "KEY V1  " signature, Damaged
// for a table or name past the end or a BIF index past the file table. Throws TFileError.
TRead<TKeyFile> ReadKey(const TInputFile& file);

// The variable resource table of the BIF open in `file`, each resource inside the file. Refused
// NotThisFormat without the "BIFF" "V1  " signature, else Damaged. Throws TFileError.
TRead<std::vector<TBifResource>> ReadBif(const TInputFile& file);

// A key file with its BIFs, as one pack: the entries in key-table order, each with the offset
// and size of its bytes in BIF BifOf[i], the BIFs' paths and versions as read.
struct TKeyPack {
  TPackContents Contents;  // no description; Stamp is the key file's
  std::vector<std::filesystem::path> BifPaths;
  std::vector<TFileStamp> BifStamps;
  std::vector<std::uint32_t> BifOf;  // by entry, an index in BifPaths
};

// Reads the key file at `keyPath` and the BIFs its entries lie in. A BIF's stored name is taken
// relative to `gameDir` ("\" as the folder separator, letter case of every part ignored), else
// relative to the key file's folder, else, for a key in a folder named "data", to the folder above
// it; a name that would leave those folders is refused. Refused for a key or BIF that does not hold
// together or an entry past its BIF's table (a BIF's refusal begins with its path); throws
// TFileError for a BIF that cannot be found or opened. The tables are read a piece at a time, a
// piece in a hole of a sparse file not read, and of a BIF's table only the entries the key names
// are kept: what it holds is bounded by the key, not by the table a BIF claims.
TRead<TKeyPack> ReadKeyPack(const std::filesystem::path& keyPath, const std::filesystem::path& gameDir);

// The key files of a game folder: those in its data folder (the current releases keep their one
// key file there), else those in the folder itself (the older releases), by name; the ".key"
// ending's letter case is ignored.
std::vector<std::filesystem::path> FindGameKeys(const std::filesystem::path& gameDir);

// The entry of `folder` whose name is `name` with ASCII letter case ignored (an exact match first);
// nothing when there is none or `folder` cannot be listed.
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& folder, const std::string& name);

}  // namespace tarnwick
