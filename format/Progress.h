// A watcher of a long copy, told how far it has got.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick {

// Called between copies with the bytes done so far and the bytes the whole work comes to; the
// last call has done == total. An empty function watches nothing.
using TProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A watched copy goes in steps of at most this many bytes, so the watcher hears of a long run.
inline constexpr std::uint64_t kProgressStep = std::uint64_t{16} << 20;

}  // namespace tarnwick
