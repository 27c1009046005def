// Records of a side, built from what the pack reader gives.
#include "combine/Side.h"

#include "format/Text.h"

namespace tarnwick::combine {

std::vector<tHAKFileRecord> RecordsFrom(const TPackContents& pack, const TTypeTable& types) {
  std::vector<tHAKFileRecord> records;
  records.reserve(pack.Entries.size());
  for (const TPackEntry& entry : pack.Entries)
    records.push_back({entry, ResourceFileName(entry.ResRef, entry.ResType, types)});
  return records;
}

void RenameRecords(std::vector<tHAKFileRecord>& records, const TTypeTable& types) {
  for (tHAKFileRecord& record : records) record.FileName = ResourceFileName(record.ResRef, record.ResType, types);
}

}  // namespace tarnwick::combine
