// The plan of an extraction: the records that cannot be written, the bytes and room the others
// take, and which of them replace the file of an earlier one.
#include "archive/ExtractionPlan.h"

#include "format/Text.h"
#include "platform/Directory.h"

namespace tarnwick::archive {
namespace {

std::uint64_t RoundUp(std::uint64_t size, std::uint64_t block) {
  if (block <= 1) return size;
  return (size + block - 1) / block * block;
}

}  // namespace

TExtractPlan PlanExtraction(const TExtractInput& input, std::uint64_t block) {
  TExtractPlan plan;
  for (std::size_t k = 0; k < input.Count; ++k) {
    const TExtractItem item = input.ItemAt(k);
    if (!item.Exists) {
      plan.Refused.emplace_back(k, "there is no resource number " + std::to_string(item.Asked));
      continue;
    }
    const std::string name = NameFromResRef(item.ResRef);
    if (UnsafeFileNameReason(name)) {
      plan.Refused.emplace_back(k, "its name \"" + Cp1252ToUtf8(name) + "\" cannot be used as a file name");
      continue;
    }
    if (std::optional<std::string> reason = NameRefusedBySystem(name)) {
      plan.Refused.emplace_back(k, "its name \"" + Cp1252ToUtf8(name) + "\" cannot be used as a file name: " + *reason);
      continue;
    }
    std::uint64_t size = item.Size;
    if (item.Loose()) {
      // A loose file is taken whole as it is now, the way a save would store it.
      std::optional<TFileInfo> info;
      try {
        info = LookUp(item.SourcePath->Path());
      } catch (const TFileError&) {
        // Not to be looked at: taken as gone.
      }
      if (!info) {
        plan.Refused.emplace_back(k, "its source file \"" + item.SourcePath->string() + "\" no longer exists");
        continue;
      }
      size = info->Size;
    } else {
      plan.ReadsPack = true;
    }
    plan.Total += size;
    plan.Needed += RoundUp(size, block);
    ++plan.Pending;
  }
  if (plan.Pending > 1) plan.Repeated = RepeatedFileNames(input);
  return plan;
}

std::string TExtractInput::ShownName(std::size_t position) const {
  const TExtractItem item = ItemAt(position);
  return ShownFileName(item.ResRef, item.ResType, *Types);
}

std::vector<bool> RepeatedFileNames(const TExtractInput& input) {
  const std::vector<std::size_t> first = FirstOfNames(input.Count, [&](std::size_t k) {
    const TExtractItem item = input.ItemAt(k);
    // A text no file name has (each holds a dot), and another for each position.
    if (!item.Exists) return "\\" + std::to_string(k);
    // Where the file system takes names that differ in letter case for one, so does this.
    if constexpr (kNamesIgnoreCase) return FileNameKey(ShownFileName(item.ResRef, item.ResType, *input.Types));
    return ResourceFileName(item.ResRef, item.ResType, *input.Types);
  });
  std::vector<bool> repeated(first.size());
  for (std::size_t k = 0; k < first.size(); ++k) repeated[k] = first[k] != k;
  return repeated;
}

}  // namespace tarnwick::archive
