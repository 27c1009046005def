// Reads key files and BIF files, every table, name and resource bounds-checked before use.
#include "format/KeyBif.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>
#include <utility>

#include "format/Bytes.h"
#include "format/Text.h"
#include "platform/File.h"

namespace tarnwick {
namespace {

TRefusal Damaged(std::string reason, std::uint64_t fileSize) {
  TRefusal refusal = Refused(TRefusalKind::Damaged, std::move(reason));
  refusal.FileSize = fileSize;
  return refusal;
}

// The whole header of a `kind` file that begins with `signature` (ASCII letters folded), refused
// when it is neither. The bytes are `bytes`, which must be the header's size.
std::optional<TRefusal> ReadHeaderInto(const TInputFile& file, std::span<unsigned char> bytes,
                                       std::string_view signature, std::string_view kind) {
  const TCursor header(bytes.first(std::min(file.ReadSomeAt(0, bytes), bytes.size())));
  // The format's own type with another version (the newer "E1  ", "V1.1"): refused by its name.
  if (header.Holds(0, kSignatureSize) && ToUpperAscii(header.Text(0, 4)) == signature.substr(0, 4) &&
      ToUpperAscii(header.Text(0, kSignatureSize)) != signature) {
    TRefusal refusal = Refused(TRefusalKind::NotThisFormat,
                               "version \"" + VisibleText(Cp1252ToUtf8(header.Text(4, 4))) + "\" of the " +
                                   std::string(kind) + " format is not read: only \"" +
                                   std::string(signature.substr(4)) + "\" is");
    refusal.FileSize = file.Size();
    return refusal;
  }
  if (!header.Holds(0, kSignatureSize) || ToUpperAscii(header.Text(0, kSignatureSize)) != signature) {
    TRefusal refusal = Refused(TRefusalKind::NotThisFormat, "not a " + std::string(kind) +
                                                                " file: the file does not begin with \"" +
                                                                std::string(signature) + "\"");
    refusal.FileSize = file.Size();
    return refusal;
  }
  if (header.Size() < bytes.size())
    return Damaged("the header is cut short: the file has only " + std::to_string(file.Size()) + " bytes", file.Size());
  return std::nullopt;
}

// Entries of a table read at a time: a table as large as its file may be is never held whole.
constexpr std::uint32_t kTablePiece = 1u << 12;

// A piece of zeroed entries of `entrySize` bytes (the largest entry of the tables is 22 bytes): the
// bytes a piece in a hole is given as, told apart by their address.
std::span<const unsigned char> Zeroes(std::uint64_t entrySize) {
  static const std::vector<unsigned char> zeroes(std::size_t{kTablePiece} * kKeyEntrySizeV1);
  return std::span(zeroes).first(static_cast<std::size_t>(kTablePiece * entrySize));
}

// Refuses a table of `count` entries of `entrySize` bytes at `offset` that runs past the end.
std::optional<TRefusal> CheckTable(const TInputFile& file, std::uint64_t offset, std::uint64_t count,
                                   std::uint64_t entrySize, const std::string& what) {
  if (Fits(offset, count * entrySize, file.Size())) return std::nullopt;
  return Damaged("the " + what + " (" + std::to_string(count) + " entries at " + std::to_string(offset) +
                     ") runs past the end of the file",
                 file.Size());
}

// Takes the entries of one piece: the index of its first entry, and a cursor over each entry in
// turn; gives the refusal that ends the table.
using TPieceSink = std::function<std::optional<TRefusal>(std::uint64_t first, std::span<const unsigned char> bytes)>;

// The `count` entries of `entrySize` bytes at `offset`, checked inside the file, given to `take` a
// piece at a time. A piece in a hole of a sparse file is zeroed entries (Zeroes' bytes), given
// without being read.
std::optional<TRefusal> ForEachPiece(const TInputFile& file, std::uint64_t offset, std::uint64_t count,
                                     std::uint64_t entrySize, const std::string& what, const TPieceSink& take) {
  if (std::optional<TRefusal> refusal = CheckTable(file, offset, count, entrySize, what)) return refusal;
  std::vector<unsigned char> bytes;
  const std::span<const unsigned char> zeroes = Zeroes(entrySize);
  for (std::uint64_t first = 0; first < count; first += kTablePiece) {
    const std::uint64_t size = std::min<std::uint64_t>(kTablePiece, count - first) * entrySize;
    const std::uint64_t at = offset + first * entrySize;
    std::optional<TRefusal> refusal;
    if (file.IsHole(at, size)) {
      refusal = take(first, zeroes.first(static_cast<std::size_t>(size)));
    } else {
      bytes.resize(static_cast<std::size_t>(size));
      file.ReadAt(at, bytes);
      refusal = take(first, bytes);
    }
    if (refusal) return refusal;
  }
  return std::nullopt;
}

// Entry `k` of a piece of entries of `entrySize` bytes.
TCursor EntryOf(std::span<const unsigned char> piece, std::size_t k, std::uint32_t entrySize) {
  return *TCursor(piece).At(std::uint64_t{k} * entrySize, entrySize);
}

using TBifSink = std::function<void(std::uint32_t first, std::span<const TBifResource> piece)>;

// The BIF header's count and table, each entry checked inside the file and given to `take` a piece
// at a time, as ForEachPiece gives them. Gives the count.
TRead<std::uint32_t> ScanBif(const TInputFile& file, const TBifSink& take) {
  std::array<unsigned char, kBifHeaderSize> bytes{};
  if (std::optional<TRefusal> refusal = ReadHeaderInto(file, bytes, kBifSignature, "BIF")) return std::move(*refusal);
  const TCursor header(bytes);
  const std::uint32_t count = header.U32(kOffVariableResourceCount);
  const std::span<const unsigned char> zeroes = Zeroes(kBifVariableEntrySize);
  std::vector<TBifResource> resources;
  bool zeroed = false;  // `resources` holds zeroed entries from the piece before
  std::optional<TRefusal> refusal =
      ForEachPiece(file, header.U32(kOffVariableTableOffset), count, kBifVariableEntrySize, "variable resource table",
                   [&](std::uint64_t first, std::span<const unsigned char> piece) -> std::optional<TRefusal> {
                     resources.resize(piece.size() / kBifVariableEntrySize);
                     if (piece.data() == zeroes.data()) {
                       // A hole: zeroed entries, each inside the file, made once for a run of holes.
                       if (!zeroed) std::fill(resources.begin(), resources.end(), TBifResource{});
                       zeroed = true;
                       take(static_cast<std::uint32_t>(first), resources);
                       return std::nullopt;
                     }
                     zeroed = false;
                     for (std::size_t k = 0; k < resources.size(); ++k) {
                       const TCursor at = EntryOf(piece, k, kBifVariableEntrySize);
                       TBifResource& resource = resources[k];
                       resource = {at.U32(kOffBifID), at.U32(kOffBifOffset), at.U32(kOffBifResourceSize),
                                   at.U32(kOffBifResourceType)};
                       if (!Fits(resource.Offset, resource.Size, file.Size()))
                         return Damaged("resource " + std::to_string(first + k) + " (" +
                                            std::to_string(resource.Size) + " bytes at " +
                                            std::to_string(resource.Offset) + ") runs past the end of the file",
                                        file.Size());
                     }
                     take(static_cast<std::uint32_t>(first), resources);
                     return std::nullopt;
                   });
  if (refusal) return std::move(*refusal);
  return count;
}

}  // namespace

TRead<TKeyFile> ReadKey(const TInputFile& file) {
  std::array<unsigned char, kKeyHeaderSize> bytes{};
  if (std::optional<TRefusal> refusal = ReadHeaderInto(file, bytes, kKeySignature, "key")) return std::move(*refusal);
  const TCursor header(bytes);
  const std::uint32_t bifCount = header.U32(kOffBIFCount), keyCount = header.U32(kOffKeyCount);
  TKeyFile key;
  key.BuildYear = header.U32(kOffKeyBuildYear);
  key.BuildDay = header.U32(kOffKeyBuildDay);

  const std::uint32_t fileTableAt = header.U32(kOffOffsetToFileTable);
  if (std::optional<TRefusal> refusal = CheckTable(file, fileTableAt, bifCount, kKeyFileEntrySize, "file table"))
    return std::move(*refusal);
  key.Bifs.reserve(bifCount);  // the table lies inside the file
  std::optional<TRefusal> refusal = ForEachPiece(
      file, fileTableAt, bifCount, kKeyFileEntrySize, "file table",
      [&](std::uint64_t first, std::span<const unsigned char> piece) -> std::optional<TRefusal> {
        for (std::size_t k = 0; k < piece.size() / kKeyFileEntrySize; ++k) {
          const TCursor at = EntryOf(piece, k, kKeyFileEntrySize);
          const std::uint32_t nameAt = at.U32(kOffFilenameOffset);
          const std::uint16_t nameSize = at.U16(kOffFilenameSize);
          if (!Fits(nameAt, nameSize, file.Size()))
            return Damaged("the name of BIF " + std::to_string(first + k) + " (" + std::to_string(nameSize) +
                               " bytes at " + std::to_string(nameAt) + ") runs past the end of the file",
                           file.Size());
          std::string name(nameSize, '\0');
          file.ReadAt(nameAt, std::span(reinterpret_cast<unsigned char*>(name.data()), name.size()));
          name.resize(std::min(name.size(), name.find('\0')));
          key.Bifs.push_back({std::move(name), at.U32(kOffBifFileSize), at.U16(kOffDrives)});
        }
        return std::nullopt;
      });
  if (refusal) return std::move(*refusal);

  const std::uint32_t keyTableAt = header.U32(kOffOffsetToKeyTable);
  if (std::optional<TRefusal> outside = CheckTable(file, keyTableAt, keyCount, kKeyEntrySizeV1, "key table"))
    return std::move(*outside);
  key.Resources.resize(keyCount);  // the table lies inside the file
  refusal = ForEachPiece(
      file, keyTableAt, keyCount, kKeyEntrySizeV1, "key table",
      [&](std::uint64_t first, std::span<const unsigned char> piece) -> std::optional<TRefusal> {
        for (std::size_t k = 0; k < piece.size() / kKeyEntrySizeV1; ++k) {
          const TCursor at = EntryOf(piece, k, kKeyEntrySizeV1);
          const std::uint64_t i = first + k;
          TKeyResource& resource = key.Resources[static_cast<std::size_t>(i)];
          at.Copy(kOffKeyResRef, std::span(resource.ResRef).first(kResRefSize));
          resource.ResType = at.U16(kOffKeyResourceType);
          resource.ResID = at.U32(kOffKeyResID);
          if (resource.Bif() >= bifCount)
            return Damaged("key entry " + std::to_string(i) + " (" +
                               VisibleText(Cp1252ToUtf8(NameFromResRef(resource.ResRef))) + ") names BIF " +
                               std::to_string(resource.Bif()) + ", but the key lists " + std::to_string(bifCount),
                           file.Size());
        }
        return std::nullopt;
      });
  if (refusal) return std::move(*refusal);
  return key;
}

TRead<std::vector<TBifResource>> ReadBif(const TInputFile& file) {
  std::vector<TBifResource> resources;
  TRead<std::uint32_t> count = ScanBif(file, [&](std::uint32_t, std::span<const TBifResource> piece) {
    resources.insert(resources.end(), piece.begin(), piece.end());
  });
  if (count.Refused()) return std::move(*count.Refusal);
  return resources;
}

// Gives the path of a file or folder directly inside `folder`, or nothing. Where the exact
// spelling is tried first, it wins over names that differ only in case; otherwise the first match
// in directory order is taken. Only ASCII letters are folded.
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
#ifndef _WIN32
  // Windows finds a name in any letter case: the walk below gives the name as the folder holds it.
  if (std::filesystem::exists(folder / name, error)) return folder / name;
#endif
  std::filesystem::directory_iterator entries(folder, error);
  // A folder that is missing or cannot be opened counts as "not found", so callers can go on to
  // their next place to look.
  if (error) return std::nullopt;
  for (const std::filesystem::directory_entry& entry : entries)
    if (EqualsIgnoreCaseAscii(Utf8Of(entry.path().filename()), name)) return entry.path();
  return std::nullopt;
}

namespace {

// The stored name, "\" or "/" between its parts, found part by part below `folder`.
std::optional<std::filesystem::path> Resolve(const std::filesystem::path& folder, const std::string& stored) {
  std::filesystem::path at = folder;
  std::size_t begin = 0;
  // The test is <= so that the last part is handled like the others. "data\a.bif" has size 10:
  // "data" moves begin to 5, "a.bif" moves it to 11, and the loop ends. An empty name makes one
  // pass with an empty part.
  while (begin <= stored.size()) {
    std::size_t end = stored.find_first_of("\\/", begin);
    if (end == std::string::npos) end = stored.size();
    const std::string part = stored.substr(begin, end - begin);
    begin = end + 1;
    // Skipping empty parts means a leading or doubled separator has no effect, and the name still
    // starts from `folder`.
    if (part.empty() || part == ".") continue;
    // A stored name may not climb out of the folder it is looked up in.
    if (part == "..") return std::nullopt;
    std::optional<std::filesystem::path> found = FindIgnoringCase(at, part);
    if (!found) return std::nullopt;
    at = *found;
  }
  // Names such as "" or "." match no part and leave `at` unchanged. They count as not found, since
  // the folder itself is no BIF.
  return at == folder ? std::nullopt : std::optional(at);
}

}  // namespace

TRead<TKeyPack> ReadKeyPack(const std::filesystem::path& keyPath, const std::filesystem::path& gameDir) {
  TInputFile keyFile(keyPath);
  TRead<TKeyFile> keyRead = ReadKey(keyFile);
  if (keyRead.Refused()) return std::move(*keyRead.Refusal);
  const TKeyFile& key = keyRead.Value;
  TKeyPack pack;
  pack.Contents.Format = {"KEY ", "V1  ", TPackVersion::V10};
  pack.Contents.Stamp = keyFile.Stamp();

  // Each BIF once, in the order the key's entries first lie in them; of its table only the entries
  // the key names are kept, as pairs of (index in the BIF, key entry) in rising order.
  std::vector<std::optional<std::uint32_t>> opened(key.Bifs.size());
  std::vector<std::uint32_t> order;  // by place, the BIF's index in the key
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> wanted;
  for (std::size_t i = 0; i < key.Resources.size(); ++i) {
    std::optional<std::uint32_t>& place = opened[key.Resources[i].Bif()];
    if (!place) {
      place = static_cast<std::uint32_t>(order.size());
      order.push_back(key.Resources[i].Bif());
      wanted.emplace_back();
    }
    wanted[*place].emplace_back(key.Resources[i].Index(), static_cast<std::uint32_t>(i));
  }
  std::vector<TBifResource> found(key.Resources.size());
  for (std::size_t place = 0; place < order.size(); ++place) {
    const std::string& stored = key.Bifs[order[place]].FileName;
    std::optional<std::filesystem::path> path = Resolve(gameDir, stored);
    if (!path) path = Resolve(keyPath.parent_path(), stored);
    // The folder above only for a key in the game's data folder: the game's folder is then that one.
    if (!path && !keyPath.parent_path().empty() &&
        EqualsIgnoreCaseAscii(Utf8Of(keyPath.parent_path().filename()), "data"))
      path = Resolve(keyPath.parent_path().parent_path(), stored);
    if (!path)
      throw TFileError("Cannot find the BIF file \"" + stored + "\" that \"" + Utf8Of(keyPath) + "\" names, in \"" +
                       Utf8Of(gameDir) + "\"");
    TInputFile bifFile(*path);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries = wanted[place];
    std::sort(entries.begin(), entries.end());
    std::size_t next = 0;
    TRead<std::uint32_t> scanned = ScanBif(bifFile, [&](std::uint32_t first, std::span<const TBifResource> piece) {
      for (; next < entries.size() && entries[next].first - first < piece.size(); ++next)
        found[entries[next].second] = piece[entries[next].first - first];
    });
    if (scanned.Refused()) {
      TRefusal refusal = std::move(*scanned.Refusal);
      refusal.Reason = path->string() + ": " + refusal.Reason;
      return refusal;
    }
    const std::uint32_t count = scanned.Value;
    // The entries past the table, the first of them in the key's order told.
    if (next < entries.size()) {
      const std::uint32_t i =
          std::min_element(entries.begin() + static_cast<std::ptrdiff_t>(next), entries.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; })
              ->second;
      const TKeyResource& resource = key.Resources[i];
      return Damaged("key entry " + std::to_string(i) + " (" +
                         VisibleText(Cp1252ToUtf8(NameFromResRef(resource.ResRef))) + ") names resource " +
                         std::to_string(resource.Index()) + " of \"" + Utf8Of(*path) + "\", which holds " +
                         std::to_string(count),
                     keyFile.Size());
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(entries);
    pack.BifPaths.push_back(*path);
    pack.BifStamps.push_back(bifFile.Stamp());
  }
  pack.Contents.Entries.reserve(key.Resources.size());
  pack.BifOf.reserve(key.Resources.size());
  for (std::size_t i = 0; i < key.Resources.size(); ++i) {
    const TKeyResource& resource = key.Resources[i];
    pack.Contents.Entries.push_back({resource.ResRef, resource.ResType, found[i].Offset, found[i].Size});
    pack.BifOf.push_back(*opened[resource.Bif()]);
  }
  return pack;
}

// Keys in the "data" folder win outright; the game folder itself is searched only when "data" is
// missing or holds none. The two lists are never merged.
std::vector<std::filesystem::path> FindGameKeys(const std::filesystem::path& gameDir) {
  auto keysIn = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> keys;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return keys;
    for (const std::filesystem::directory_entry& entry : entries) {
      const std::string name = Utf8Of(entry.path().filename());
      // The length test keeps the subtraction from wrapping on short names, and also leaves out a
      // file called just ".key".
      if (name.size() > 4 && EqualsIgnoreCaseAscii(name.substr(name.size() - 4), ".key") &&
          entry.is_regular_file(error))
        keys.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting gives the same list on every run.
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  if (std::optional<std::filesystem::path> data = FindIgnoringCase(gameDir, "data"))
    if (std::vector<std::filesystem::path> keys = keysIn(*data); !keys.empty()) return keys;
  return keysIn(gameDir);
}

}  // namespace tarnwick
