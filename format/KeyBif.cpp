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

[[noreturn]] void Refuse(TReadStatus status, std::string reason, std::uint64_t fileSize) {
  TPackRefusal refusal;
  refusal.Status = status;
  refusal.FileSize = fileSize;
  refusal.Reason = std::move(reason);
  throw TPackRefused(std::move(refusal));
}

// The signature test of both formats: eight bytes, ASCII letters folded.
bool BeginsWith(const unsigned char* bytes, std::size_t got, std::string_view signature) {
  if (got < signature.size()) return false;
  return ToUpperAscii(std::string_view(reinterpret_cast<const char*>(bytes), signature.size())) == signature;
}

// The whole header of a `kind` file that begins with `signature`, refused when it is neither.
template <std::size_t N>
std::array<unsigned char, N> Header(const TInputFile& file, std::string_view signature, std::string_view kind) {
  std::array<unsigned char, N> header{};
  const std::size_t got = file.ReadSomeAt(0, header);
  // The format's own type with another version (the newer "E1  ", "V1.1"): refused by its name.
  if (got >= signature.size() && !BeginsWith(header.data(), got, signature) &&
      BeginsWith(header.data(), got, signature.substr(0, 4)))
    Refuse(TReadStatus::NotAHAKPack,
           "version \"" + VisibleText(Cp1252ToUtf8(std::string(reinterpret_cast<const char*>(&header[4]), 4))) + "\" of the " +
               std::string(kind) + " format is not read: only \"" + std::string(signature.substr(4)) + "\" is",
           file.Size());
  if (!BeginsWith(header.data(), got, signature))
    Refuse(TReadStatus::NotAHAKPack,
           "not a " + std::string(kind) + " file: the file does not begin with \"" + std::string(signature) + "\"",
           file.Size());
  if (got < N)
    Refuse(TReadStatus::Damaged, "the header is cut short: the file has only " + std::to_string(file.Size()) + " bytes",
           file.Size());
  return header;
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
void CheckTable(const TInputFile& file, std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize,
                const std::string& what) {
  if (!Fits(offset, count * entrySize, file.Size()))
    Refuse(TReadStatus::Damaged,
           "the " + what + " (" + std::to_string(count) + " entries at " + std::to_string(offset) +
               ") runs past the end of the file",
           file.Size());
}

// The `count` entries of `entrySize` bytes at `offset`, checked inside the file, given to `take` a
// piece at a time (the index of its first entry, its bytes). A piece in a hole of a sparse file is
// zeroed entries (Zeroes' bytes), given without being read.
void ForEachPiece(const TInputFile& file, std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize,
                  const std::string& what,
                  const std::function<void(std::uint64_t, std::span<const unsigned char>)>& take) {
  CheckTable(file, offset, count, entrySize, what);
  std::vector<unsigned char> bytes;
  const std::span<const unsigned char> zeroes = Zeroes(entrySize);
  for (std::uint64_t first = 0; first < count; first += kTablePiece) {
    const std::uint64_t size = std::min<std::uint64_t>(kTablePiece, count - first) * entrySize;
    const std::uint64_t at = offset + first * entrySize;
    if (file.IsHole(at, size)) {
      take(first, zeroes.first(static_cast<std::size_t>(size)));
      continue;
    }
    bytes.resize(static_cast<std::size_t>(size));
    file.ReadAt(at, bytes);
    take(first, bytes);
  }
}

// The BIF header's count and table, each entry checked inside the file and given to `take` a piece
// at a time, as ForEachPiece gives them. Gives the count.
std::uint32_t ScanBif(const TInputFile& file,
                      const std::function<void(std::uint32_t, std::span<const TBifResource>)>& take) {
  const auto header = Header<kBifHeaderSize>(file, "BIFFV1  ", "BIF");
  const std::uint32_t count = Le32(&header[8]);
  const std::span<const unsigned char> zeroes = Zeroes(kBifVariableEntrySize);
  std::vector<TBifResource> resources;
  bool zeroed = false;  // `resources` holds zeroed entries from the piece before
  ForEachPiece(file, Le32(&header[16]), count, kBifVariableEntrySize, "variable resource table",
               [&](std::uint64_t first, std::span<const unsigned char> bytes) {
                 if (bytes.data() == zeroes.data()) {
                   // A hole: zeroed entries, each inside the file, made once for a run of holes.
                   if (!zeroed) std::fill(resources.begin(), resources.end(), TBifResource{});
                   resources.resize(bytes.size() / kBifVariableEntrySize);
                   zeroed = true;
                   take(static_cast<std::uint32_t>(first), resources);
                   return;
                 }
                 zeroed = false;
                 resources.resize(bytes.size() / kBifVariableEntrySize);
                 for (std::size_t k = 0; k < resources.size(); ++k) {
                   const unsigned char* at = bytes.data() + k * kBifVariableEntrySize;
                   TBifResource& resource = resources[k];
                   resource = {Le32(at), Le32(at + 4), Le32(at + 8), Le32(at + 12)};
                   if (!Fits(resource.Offset, resource.Size, file.Size()))
                     Refuse(TReadStatus::Damaged,
                            "resource " + std::to_string(first + k) + " (" + std::to_string(resource.Size) +
                                " bytes at " + std::to_string(resource.Offset) + ") runs past the end of the file",
                            file.Size());
                 }
                 take(static_cast<std::uint32_t>(first), resources);
               });
  return count;
}

}  // namespace

TKeyFile ReadKey(const TInputFile& file) {
  const auto header = Header<kKeyHeaderSize>(file, "KEY V1  ", "key");
  const std::uint32_t bifCount = Le32(&header[8]), keyCount = Le32(&header[12]);
  TKeyFile key;
  key.BuildYear = Le32(&header[24]);
  key.BuildDay = Le32(&header[28]);

  CheckTable(file, Le32(&header[16]), bifCount, kKeyFileEntrySize, "file table");
  key.Bifs.reserve(bifCount);  // the table lies inside the file
  ForEachPiece(file, Le32(&header[16]), bifCount, kKeyFileEntrySize, "file table",
               [&](std::uint64_t first, std::span<const unsigned char> bytes) {
                 for (std::size_t k = 0; k < bytes.size() / kKeyFileEntrySize; ++k) {
                   const unsigned char* at = bytes.data() + k * kKeyFileEntrySize;
                   const std::uint32_t nameAt = Le32(at + 4);
                   const std::uint16_t nameSize = Le16(at + 8);
                   if (!Fits(nameAt, nameSize, file.Size()))
                     Refuse(TReadStatus::Damaged,
                            "the name of BIF " + std::to_string(first + k) + " (" + std::to_string(nameSize) +
                                " bytes at " + std::to_string(nameAt) + ") runs past the end of the file",
                            file.Size());
                   std::string name(nameSize, '\0');
                   file.ReadAt(nameAt, std::span(reinterpret_cast<unsigned char*>(name.data()), name.size()));
                   name.resize(std::min(name.size(), name.find('\0')));
                   key.Bifs.push_back({std::move(name), Le32(at), Le16(at + 10)});
                 }
               });

  CheckTable(file, Le32(&header[20]), keyCount, kKeyEntrySizeV1, "key table");
  key.Resources.resize(keyCount);  // the table lies inside the file
  ForEachPiece(file, Le32(&header[20]), keyCount, kKeyEntrySizeV1, "key table",
               [&](std::uint64_t first, std::span<const unsigned char> bytes) {
                 for (std::size_t k = 0; k < bytes.size() / kKeyEntrySizeV1; ++k) {
                   const unsigned char* at = bytes.data() + k * kKeyEntrySizeV1;
                   const std::uint64_t i = first + k;
                   TKeyResource& resource = key.Resources[static_cast<std::size_t>(i)];
                   std::memcpy(resource.ResRef.data(), at, kResRefSize);
                   resource.ResType = Le16(at + 16);
                   resource.ResID = Le32(at + 18);
                   if (resource.Bif() >= bifCount)
                     Refuse(TReadStatus::Damaged,
                            "key entry " + std::to_string(i) + " (" +
                                VisibleText(Cp1252ToUtf8(NameFromResRef(resource.ResRef))) + ") names BIF " +
                                std::to_string(resource.Bif()) + ", but the key lists " + std::to_string(bifCount),
                            file.Size());
                 }
               });
  return key;
}

std::vector<TBifResource> ReadBif(const TInputFile& file) {
  std::vector<TBifResource> resources;
  ScanBif(file, [&](std::uint32_t, std::span<const TBifResource> piece) {
    resources.insert(resources.end(), piece.begin(), piece.end());
  });
  return resources;
}

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
#ifndef _WIN32
  // Windows finds a name in any letter case: the walk below gives the name as the folder holds it.
  if (std::filesystem::exists(folder / name, error)) return folder / name;
#endif
  std::filesystem::directory_iterator entries(folder, error);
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
  while (begin <= stored.size()) {
    std::size_t end = stored.find_first_of("\\/", begin);
    if (end == std::string::npos) end = stored.size();
    const std::string part = stored.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    std::optional<std::filesystem::path> found = FindIgnoringCase(at, part);
    if (!found) return std::nullopt;
    at = *found;
  }
  return at == folder ? std::nullopt : std::optional(at);
}

}  // namespace

TKeyPack ReadKeyPack(const std::filesystem::path& keyPath, const std::filesystem::path& gameDir) {
  TInputFile keyFile(keyPath);
  const TKeyFile key = ReadKey(keyFile);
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
    std::uint32_t count = 0;
    try {
      count = ScanBif(bifFile, [&](std::uint32_t first, std::span<const TBifResource> piece) {
        for (; next < entries.size() && entries[next].first - first < piece.size(); ++next)
          found[entries[next].second] = piece[entries[next].first - first];
      });
    } catch (const TPackRefused& refused) {
      TPackRefusal refusal = refused.Refusal();
      refusal.Reason = path->string() + ": " + refusal.Reason;
      throw TPackRefused(std::move(refusal));
    }
    // The entries past the table, the first of them in the key's order told.
    if (next < entries.size()) {
      const std::uint32_t i =
          std::min_element(entries.begin() + static_cast<std::ptrdiff_t>(next), entries.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; })
              ->second;
      const TKeyResource& resource = key.Resources[i];
      Refuse(TReadStatus::Damaged,
             "key entry " + std::to_string(i) + " (" + VisibleText(Cp1252ToUtf8(NameFromResRef(resource.ResRef))) +
                 ") names resource " + std::to_string(resource.Index()) + " of \"" + Utf8Of(*path) +
                 "\", which holds " + std::to_string(count),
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

std::vector<std::filesystem::path> FindGameKeys(const std::filesystem::path& gameDir) {
  auto keysIn = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> keys;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return keys;
    for (const std::filesystem::directory_entry& entry : entries) {
      const std::string name = Utf8Of(entry.path().filename());
      if (name.size() > 4 && EqualsIgnoreCaseAscii(name.substr(name.size() - 4), ".key") &&
          entry.is_regular_file(error))
        keys.push_back(entry.path());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  if (std::optional<std::filesystem::path> data = FindIgnoringCase(gameDir, "data"))
    if (std::vector<std::filesystem::path> keys = keysIn(*data); !keys.empty()) return keys;
  return keysIn(gameDir);
}

}  // namespace tarnwick
