// A pack that is no longer the version that was read, so that its records would locate other
// bytes, and the one text the user is told for each thing that finds it so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick {

// What was being done with the pack when it was found changed.
enum class TChangedDuring : std::uint8_t {
  Combine,        // combining it with another: nothing written; load it again
  Save,           // saving the edits into it: nothing written; open it again
  SaveElsewhere,  // the same once the new pack is complete: asks to save that under another name
  Extraction,     // extracting from it: nothing written; open it again
  Merge,          // merging a stack that holds it: remove it from the stack and add it again
};

struct TPackChanged {
  std::filesystem::path Pack;
  TChangedDuring During = TChangedDuring::Combine;

  // The message of the situation, naming the pack.
  std::string Text() const {
    // The path's UTF-8 text (its std::string would be in the code page on Windows).
    const std::u8string utf8 = Pack.u8string();
    const std::string pack = "\"" + std::string(utf8.begin(), utf8.end()) + "\"";
    switch (During) {
      case TChangedDuring::Combine:
        return "Unable to combine, because the HAK file " + pack +
               " has changed on disk since it was loaded. Load it again, then combine.";
      case TChangedDuring::Save:
        return "Unable to save the changes, because the HAK file " + pack +
               " has changed on disk since it was opened. Open it again, then make the changes again.";
      case TChangedDuring::SaveElsewhere:
        return "Unable to save the changes, because the HAK file " + pack +
               " has changed on disk since it was opened. Do you want to save the edited pack under another name?";
      case TChangedDuring::Extraction:
        return "ERROR: The HAK file " + pack +
               " has changed on disk since it was opened. Nothing was extracted; open it again, then extract.";
      case TChangedDuring::Merge:
        return pack + " has changed on disk since it was read. Remove it from the stack and add it again.";
    }
    return pack + " has changed on disk.";
  }

  friend bool operator==(const TPackChanged&, const TPackChanged&) = default;
};

}  // namespace tarnwick
