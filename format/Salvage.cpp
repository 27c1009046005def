// The salvage of a damaged pack.
#include "format/Salvage.h"

#include <algorithm>

#include "format/Bytes.h"
#include "format/Text.h"

namespace tarnwick {

TRead<TSalvage> SalvagePack(const TInputFile& file) {
  TRead<TSalvage> read;
  const TRead<THeader> header = ReadHeader(file);
  if (header.Refused()) {
    read.Refusal = header.Refusal;
    return read;
  }
  TSalvage& salvage = read.Value;
  salvage.Pack.Format = header.Value.Format;
  salvage.Pack.Oid = header.Value.Oid;
  salvage.Pack.Stamp = file.Stamp();
  const TRead<std::string> description = ReadDescription(file, header.Value);
  if (description.Refused()) {
    salvage.DescriptionLeft = description.Refusal->Reason;
  } else {
    salvage.Pack.StoredDescription = description.Value;
    salvage.Pack.Description = InsertCRs(description.Value);
  }

  const std::uint64_t size = file.Size();
  const THeader& h = header.Value;
  const std::uint32_t count = ListedEntryCount(h);
  salvage.Listed = count;
  const std::uint64_t keySize = KeyEntrySize(h.Format.Version), slotSize = ResourceEntrySize(h.Format.Version);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t keyAt = h.OffsetToKeyList + std::uint64_t{i} * keySize;
    const std::uint64_t slotAt = h.OffsetToResourceList + std::uint64_t{i} * slotSize;
    const bool keyInside = Fits(keyAt, keySize, size), slotInside = Fits(slotAt, slotSize, size);
    if (!keyInside) {
      // The key list runs on past the end: no entry from here on can be named. One run, however
      // many the header claims.
      salvage.Left.push_back({i, count - i, std::nullopt, 0, count - i == 1 ? "its key entry lies past the end of the file"
                                                                            : "their key entries lie past the end of the file"});
      break;
    }
    if (!slotInside) {
      // Its key is there, but not where its bytes are; one run for those that follow one another.
      if (!salvage.Left.empty() && !salvage.Left.back().ResRef && salvage.Left.back().First + salvage.Left.back().Count == i &&
          salvage.Left.back().Reason.find("resource entr") != std::string::npos) {
        ++salvage.Left.back().Count;
        salvage.Left.back().Reason = "their resource entries lie past the end of the file";
      } else {
        salvage.Left.push_back({i, 1, std::nullopt, 0, "its resource entry lies past the end of the file"});
      }
      continue;
    }
    const TPackEntry entry = ReadEntryAt(file, h, i);
    if (const std::optional<TRefusal> outside = ResourceRefusal(entry, i, size)) {
      salvage.Left.push_back({i, 1, entry.ResRef, entry.ResType, outside->Reason});
      continue;
    }
    salvage.Pack.Entries.push_back(entry);
    salvage.Indices.push_back(i);
  }
  ReadBufferAlgorithms(file, salvage.Pack.Entries);
  return read;
}

std::string LeftText(const TLeftResources& left, const TTypeTable& types) {
  if (left.Count > 1)
    return "resources " + std::to_string(left.First) + " to " + std::to_string(left.First + left.Count - 1) + ": " +
           left.Reason;
  std::string text = "resource " + std::to_string(left.First);
  if (left.ResRef) text += " (" + VisibleText(Cp1252ToUtf8(ShownFileName(*left.ResRef, left.ResType, types))) + ")";
  return text + ": " + left.Reason;
}

}  // namespace tarnwick
