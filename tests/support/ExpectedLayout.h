// The bytes every writer of the system lays out, built independently of the writer, so tests can
// compare a written pack with them byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// One resource of a written pack.
struct TWritten {
  std::vector<unsigned char> ResRef;  // 16 bytes
  std::uint32_t Type = 0;
  std::string Data;
};

// The 16 ResRef bytes of `name`: its bytes, then NULs.
std::vector<unsigned char> NameBytes(const std::string& name);

// The eight header fields, 127 zero bytes, one localized string at 159 (LanguageID 0), the key list
// (ResID = index), the resource list, then the data back to back in list order.
std::vector<unsigned char> WrittenLayout(const std::string& storedDescription, const std::vector<TWritten>& resources);

}  // namespace tarnwick::testing
