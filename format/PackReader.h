// The one reader of HAK packs: signature test, then every count, offset and size bounds-checked.
#pragma once

#include <filesystem>
#include <string>

#include "format/PackLayout.h"

namespace tarnwick {

enum class TReadStatus {
  Ok,
  NotAHAKPack,  // the first eight bytes are not "HAK " "V1.0" (ASCII letters folded)
  Damaged,      // signature right, but a block or a resource does not lie inside the file
};

struct TReadResult {
  TReadStatus Status = TReadStatus::NotAHAKPack;
  std::string Reason;   // for the command line: what is wrong, empty when Ok
  TPackContents Pack;   // filled only when Ok
};

// Reads the pack at `path`. A file that cannot be opened throws TFileError; every other outcome
// is a result. Nothing beyond the file's length is allocated or read.
TReadResult ReadPack(const std::filesystem::path& path);

// The text the windows show for any pack that is refused.
inline constexpr char kNotValidHAKMessage[] = "ERROR: Not a valid HAK file.";

}  // namespace tarnwick
