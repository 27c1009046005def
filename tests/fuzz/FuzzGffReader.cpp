// Feeds arbitrary bytes to the GFF reader. Whatever it accepts must be a tree below the top-level
// struct: every reference inside the lists read, every struct met once on a walk from the top, no
// deeper than the limit, and every value of its field's type.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "contents/Gff.h"
#include "contents/ModuleInfo.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TRead<TGff> result = ReadGff(std::span(data, size));
  if (result.Refused()) {
    Check(!result.Reason().empty());
    return 0;
  }
  const TGff& gff = result.Value;
  Check(!gff.Structs.empty());
  std::vector<bool> met(gff.Structs.size(), false);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open = {{0, 0}};
  while (!open.empty()) {
    const auto [s, depth] = open.back();
    open.pop_back();
    Check(s < gff.Structs.size() && !met[s] && depth <= kGffMaxDepth);
    met[s] = true;
    for (std::uint32_t field : gff.Structs[s].Fields) {
      Check(field < gff.Fields.size());
      const TGffField& entry = gff.Fields[field];
      Check(static_cast<std::uint32_t>(entry.Type()) < kGffFieldTypeCount && entry.Label.size() <= kGffLabelSize);
      Check(GffFieldTypeName(entry.Type()) != "unknown");
      if (const auto* child = std::get_if<TGffStructRef>(&entry.Value)) open.emplace_back(child->Struct, depth + 1);
      if (const auto* list = std::get_if<TGffList>(&entry.Value))
        for (std::uint32_t next : list->Structs) open.emplace_back(next, depth + 1);
      if (const auto* text = std::get_if<TGffExoString>(&entry.Value)) Check(text->Text.size() <= size);
      if (const auto* bytes = std::get_if<TGffVoid>(&entry.Value)) Check(bytes->Bytes.size() <= size);
    }
  }
  const TModuleInfo info = ModuleInfoOf(gff);
  Check(info.Haks.size() <= gff.Structs.size());
  return 0;
}
