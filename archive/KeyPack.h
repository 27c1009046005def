// The base game's key file opened as one read-only pack: what tells a key file from a pack, how
// its BIFs are found, and the refusal of everything that would write one.
#pragma once

#include <filesystem>
#include <string>

#include "format/KeyBif.h"

namespace tarnwick::archive {

// True when the file at `path` begins with "KEY " (any version, ASCII letter case ignored): a file
// that is not there, cannot be read or is shorter is none.
bool IsKeyFile(const std::filesystem::path& path);

// The key file at `path` with the BIFs its entries lie in, found as the game finds them from the
// names the key stores ("data\\base_2da.bif"): below the key's own folder or the folder above it
// (the game's folder, when the key lies in its data folder), letter case ignored, never outside
// them. Refused for a key or BIF that does not hold together or is of a version that is not read
// (named in the reason); throws TFileError for a file that cannot be found or read.
TRead<TKeyPack> ReadBaseGameKey(const std::filesystem::path& path);

// Why an operation that would write is refused for the key file at `path` (UTF-8).
std::string KeyReadOnlyMessage(const std::string& path);

}  // namespace tarnwick::archive
