// The whole-string decimal numbers and MIN-MAX ranges of a benchmark program's command line.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::bench {

// Throws std::runtime_error "bad WHAT: TEXT" unless all of `text` is a decimal number.
inline std::uint64_t ParseNumber(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    throw std::runtime_error(std::string("bad ") + what + ": " + std::string(text));
  return value;
}

struct TRange {
  std::uint64_t Min = 0, Max = 0;
};

// MIN-MAX, split at the first '-', with MIN <= MAX and MAX from 1 to `limit`. Throws
// std::runtime_error "bad WHAT: TEXT" when it is not such a range, and ParseNumber's error naming
// `minWhat` or `maxWhat` when a side is not a number.
inline TRange ParseRange(std::string_view text, const char* what, const char* minWhat, const char* maxWhat,
                         std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) throw std::runtime_error(std::string("bad ") + what + ": " + std::string(text));
  const TRange range{ParseNumber(text.substr(0, dash), minWhat), ParseNumber(text.substr(dash + 1), maxWhat)};
  if (range.Min > range.Max || range.Max == 0 || range.Max > limit)
    throw std::runtime_error(std::string("bad ") + what + ": " + std::string(text));
  return range;
}

}  // namespace tarnwick::bench
