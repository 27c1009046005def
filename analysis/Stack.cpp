// The stack's (name, type) index, built in one pass over every pack's entries.
#include "analysis/Stack.h"

#include <cstring>
#include <utility>

namespace tarnwick::analysis {

TResourceKey KeyOf(const TPackEntry& entry) {
  TResourceKey key;
  for (std::size_t i = 0; i < kResRefSize && entry.ResRef[i] != 0; ++i) {
    const unsigned char c = entry.ResRef[i];
    key.Name[i] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  }
  key.Type = entry.ResType;
  return key;
}

std::size_t TResourceKeyHash::operator()(const TResourceKey& key) const {
  std::uint64_t words[2];
  std::memcpy(words, key.Name.data(), sizeof words);
  std::uint64_t h = (words[0] ^ (std::uint64_t{key.Type} << 32)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29) ^ words[1]) * 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

TStack::TStack(std::vector<TStackPack> packs) : packs_(std::move(packs)) {
  std::size_t total = 0;
  packStart_.reserve(packs_.size());
  for (const TStackPack& pack : packs_) {
    packStart_.push_back(total);
    total += pack.Contents.Entries.size();
  }
  keyOf_.reserve(total);
  numbers_.reserve(total);
  std::vector<std::size_t> counts;
  for (const TStackPack& pack : packs_) {
    for (const TPackEntry& entry : pack.Contents.Entries) {
      auto [it, added] = numbers_.try_emplace(KeyOf(entry), counts.size());
      if (added) counts.push_back(0);
      ++counts[it->second];
      keyOf_.push_back(it->second);
    }
  }

  firstCopy_.resize(counts.size() + 1, 0);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    firstCopy_[k + 1] = firstCopy_[k] + counts[k];
    if (counts[k] > 1) clashes_.push_back(k);
  }
  // Filled in stack order, so each key's copies stand in priority order.
  copies_.resize(total);
  std::vector<std::size_t> next(firstCopy_.begin(), firstCopy_.end() - 1);
  for (std::size_t p = 0; p < packs_.size(); ++p) {
    const std::size_t count = packs_[p].Contents.Entries.size();
    for (std::size_t i = 0; i < count; ++i)
      copies_[next[keyOf_[packStart_[p] + i]]++] = {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(i)};
  }
}

std::span<const TCopy> TStack::Copies(std::size_t key) const {
  return std::span(copies_).subspan(firstCopy_[key], firstCopy_[key + 1] - firstCopy_[key]);
}

std::optional<std::size_t> TStack::Find(const TResourceKey& key) const {
  auto it = numbers_.find(key);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tarnwick::analysis
