// What differs between two packs, by (name, type) and by bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "analysis/SameBytes.h"
#include "analysis/Stack.h"

namespace tarnwick::analysis {

// Resources are named by their index in pack A (0) or B (1). A key that a pack holds more than
// once is taken at its first occurrence there.
struct TPackDiff {
  struct TPair {
    std::uint32_t A = 0, B = 0;
  };
  // A key that one pack holds more than once.
  struct TRepeat {
    std::uint32_t Pack = 0;
    std::uint32_t First = 0;  // the occurrence compared
    std::size_t Count = 0;
  };
  bool DescriptionDiffers = false;   // the descriptions as stored
  std::vector<std::uint32_t> OnlyA;  // in A's order
  std::vector<std::uint32_t> OnlyB;  // in B's order
  std::vector<TPair> Changed;        // in both, other bytes; in A's order
  std::vector<TPair> Same;           // in both, the same bytes; in A's order
  std::vector<TRepeat> Repeated;
  bool Differs() const { return DescriptionDiffers || !OnlyA.empty() || !OnlyB.empty() || !Changed.empty(); }
};

// The difference between the two packs of `files`' stack, A above B. Bytes are compared as
// SameBytes does; nothing when `stop` was asked for first.
std::optional<TPackDiff> DiffPacks(TStackFiles& files, std::stop_token stop = {});

}  // namespace tarnwick::analysis
