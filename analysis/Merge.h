// A merged pack from a stack: one copy of each key, chosen per key, written in the stack's order.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/Stack.h"
#include "format/PackWriter.h"

namespace tarnwick::analysis {

// Which copy of each key goes into the merged pack: Chosen[key] is a position in Copies(key)
// (0 is the winner), or kExcluded for a key left out.
struct TMergePlan {
  static constexpr std::uint32_t kExcluded = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> Chosen;
};

// Every key's winner.
TMergePlan WinnersPlan(const TStack& stack);

// The resources to hand to WritePack for `plan`: the packs from the top of the stack down, each in
// its key-list order, and of each every resource that is its key's chosen copy. So the default plan
// gives the top pack's resources in its order, then each next pack's that are not shadowed, in its
// order. Every source is its pack's path with the version read, so WritePack copies only from the
// bytes that were read. Throws std::out_of_range for a plan of another stack or a position past a
// key's copies.
std::vector<TOutputResource> MergedResources(const TStack& stack, const TMergePlan& plan);

}  // namespace tarnwick::analysis
