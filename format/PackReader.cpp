// Reads a HAK pack by its offsets, checking every count, offset and size against the file's length
// before anything is allocated or read.
#include "format/PackReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/Files.h"
#include "format/Text.h"

namespace tarnwick {
namespace {

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A signature field as text: up to its first NUL, ASCII letters in capitals.
bool SignatureIs(const unsigned char* field, std::string_view expected) {
  std::string text(reinterpret_cast<const char*>(field), 4);
  text.resize(std::min(text.size(), text.find('\0')));
  return ToUpperAscii(text) == expected;
}

TReadResult Refuse(TReadStatus status, std::string reason) {
  TReadResult result;
  result.Status = status;
  result.Reason = std::move(reason);
  return result;
}

// True when [offset, offset + length) lies inside a file of `fileSize` bytes.
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  return offset <= fileSize && length <= fileSize - offset;
}

}  // namespace

TReadResult ReadPack(const std::filesystem::path& path) {
  TInputFile file(path);
  const std::uint64_t fileSize = file.Size();

  std::array<unsigned char, kHeaderFieldsSize> header{};
  std::size_t got = file.ReadSomeAt(0, header);
  if (got < 8 || !SignatureIs(header.data() + kOffFileType, kFileType) ||
      !SignatureIs(header.data() + kOffFileVersion, kFileVersion))
    return Refuse(TReadStatus::NotAHAKPack, "not a HAK pack: the file does not begin with \"HAK V1.0\"");
  if (got < header.size())
    return Refuse(TReadStatus::Damaged, "the header is cut short: the file has only " +
                                            std::to_string(fileSize) + " bytes");

  const std::uint32_t entryCountField = Le32(header.data() + kOffEntryCount);
  const std::uint32_t offsetToLocalizedString = Le32(header.data() + kOffOffsetToLocalizedString);
  const std::uint32_t offsetToKeyList = Le32(header.data() + kOffOffsetToKeyList);
  const std::uint32_t offsetToResourceList = Le32(header.data() + kOffOffsetToResourceList);

  // The first localized string: skip its LanguageID, read StringSize, then the text.
  const std::uint64_t stringSizeAt = std::uint64_t{offsetToLocalizedString} + 4;
  if (!Fits(stringSizeAt, 4, fileSize))
    return Refuse(TReadStatus::Damaged, "the description (OffsetToLocalizedString " +
                                            std::to_string(offsetToLocalizedString) + ") lies past the end of the file");
  std::array<unsigned char, 4> sizeField{};
  file.ReadAt(stringSizeAt, sizeField);
  const std::uint32_t stringSize = Le32(sizeField.data());
  if (!Fits(stringSizeAt + 4, stringSize, fileSize))
    return Refuse(TReadStatus::Damaged, "the description (StringSize " + std::to_string(stringSize) +
                                            ") runs past the end of the file");

  // A count that is negative as a signed number means no entries.
  const std::uint64_t entryCount =
      static_cast<std::int32_t>(entryCountField) > 0 ? std::uint64_t{entryCountField} : 0;
  if (entryCount > 0 && !Fits(offsetToKeyList, entryCount * kKeyEntrySize, fileSize))
    return Refuse(TReadStatus::Damaged, "the key list (" + std::to_string(entryCount) + " entries at " +
                                            std::to_string(offsetToKeyList) + ") runs past the end of the file");
  if (entryCount > 0 && !Fits(offsetToResourceList, entryCount * kResourceEntrySize, fileSize))
    return Refuse(TReadStatus::Damaged, "the resource list (" + std::to_string(entryCount) + " entries at " +
                                            std::to_string(offsetToResourceList) +
                                            ") runs past the end of the file");

  TReadResult result;
  result.Status = TReadStatus::Ok;
  result.Pack.Stamp = file.Stamp();
  std::string& stored = result.Pack.StoredDescription;
  stored.resize(stringSize);
  file.ReadAt(stringSizeAt + 4, std::span(reinterpret_cast<unsigned char*>(stored.data()), stored.size()));
  stored.resize(std::min(stored.size(), stored.find('\0')));
  result.Pack.Description = InsertCRs(stored);

  if (entryCount == 0) return result;

  std::vector<unsigned char> keys(static_cast<std::size_t>(entryCount * kKeyEntrySize));
  file.ReadAt(offsetToKeyList, keys);
  std::vector<unsigned char> slots(static_cast<std::size_t>(entryCount * kResourceEntrySize));
  file.ReadAt(offsetToResourceList, slots);

  auto& entries = result.Pack.Entries;
  entries.resize(static_cast<std::size_t>(entryCount));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const unsigned char* key = keys.data() + i * kKeyEntrySize;
    const unsigned char* slot = slots.data() + i * kResourceEntrySize;
    TPackEntry& entry = entries[i];
    std::memcpy(entry.ResRef.data(), key, kResRefSize);
    entry.ResType = Le32(key + 20);  // behind the ResRef and the ResID, which is not read
    entry.OffsetToResource = Le32(slot);
    entry.ResourceSize = Le32(slot + 4);
    if (!Fits(entry.OffsetToResource, entry.ResourceSize, fileSize))
      return Refuse(TReadStatus::Damaged, "resource " + std::to_string(i) + " (" +
                                              Cp1252ToUtf8(NameFromResRef(entry.ResRef)) + ", " +
                                              std::to_string(entry.ResourceSize) + " bytes at " +
                                              std::to_string(entry.OffsetToResource) +
                                              ") runs past the end of the file");
  }
  return result;
}

}  // namespace tarnwick
