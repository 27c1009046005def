// Records of a side, built from what the pack reader gives.
#include "combine/Side.h"

#include "format/Text.h"

namespace tarnwick::combine {

std::vector<tHAKFileRecord> RecordsFrom(const TPackContents& pack) {
  std::vector<tHAKFileRecord> records;
  records.reserve(pack.Entries.size());
  for (const TPackEntry& entry : pack.Entries)
    records.push_back({ResourceFileName(entry.ResRef, entry.ResType), entry.ResRef, entry.ResType,
                       entry.OffsetToResource, entry.ResourceSize});
  return records;
}

}  // namespace tarnwick::combine
