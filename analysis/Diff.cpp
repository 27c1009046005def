// The diff of two packs over the stack of the two.
#include "analysis/Diff.h"

#include <array>
#include <stdexcept>

namespace tarnwick::analysis {

std::optional<TPackDiff> DiffPacks(TStackFiles& files, std::stop_token stop) {
  const TStack& stack = files.Stack();
  if (stack.Packs().size() != 2) throw std::invalid_argument("a diff is of two packs");
  TPackDiff diff;
  diff.DescriptionDiffers = stack.Packs()[0].Contents.StoredDescription != stack.Packs()[1].Contents.StoredDescription;
  for (std::size_t key = 0; key < stack.KeyCount(); ++key) {
    std::array<std::optional<TCopy>, 2> first;
    std::array<std::size_t, 2> count{};
    for (const TCopy& copy : stack.Copies(key)) {
      if (!first[copy.Pack]) first[copy.Pack] = copy;
      ++count[copy.Pack];
    }
    for (std::uint32_t p = 0; p < 2; ++p)
      if (count[p] > 1) diff.Repeated.push_back({p, first[p]->Index, count[p]});
    if (!first[1]) {
      diff.OnlyA.push_back(first[0]->Index);
    } else if (!first[0]) {
      diff.OnlyB.push_back(first[1]->Index);
    } else {
      std::optional<std::vector<bool>> same = SameBytes(files, *first[0], std::span(&*first[1], 1), stop);
      if (!same) return std::nullopt;
      ((*same)[0] ? diff.Same : diff.Changed).push_back({first[0]->Index, first[1]->Index});
    }
  }
  return diff;
}

}  // namespace tarnwick::analysis
