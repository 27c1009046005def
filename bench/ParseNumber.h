// The whole-string decimal number of a benchmark program's command line.
#pragma once

#include <charconv>
#include <cstdint>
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

}  // namespace tarnwick::bench
