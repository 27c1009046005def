// What can be taken out of a damaged pack: every resource whose key entry, resource entry and bytes
// lie inside the file, and for the others why they are left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/PackLayout.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "platform/File.h"

namespace tarnwick {

// Resources left out of a salvage: `Count` of them from `First` on (more than one only for a run
// whose entries lie past the end of the file, which have no name to tell).
struct TLeftResources {
  std::uint32_t First = 0;
  std::uint32_t Count = 1;
  std::optional<TResRef> ResRef;  // the name, when its key entry lies inside the file
  std::uint32_t ResType = 0;
  std::string Reason;
};

struct TSalvage {
  TPackContents Pack;                  // the sound resources, in key-list order; description when it lies inside
  std::vector<std::uint32_t> Indices;  // by entry of Pack.Entries: its index in the pack's lists
  std::vector<TLeftResources> Left;
  std::optional<std::string> DescriptionLeft;  // why the description could not be read
  std::uint32_t Listed = 0;                    // the entries the header claims
  // A pack that ReadPack reads whole: nothing left out.
  bool Whole() const { return Left.empty() && !DescriptionLeft; }
};

// Salvages the open pack `file`. Refused only when it is no pack of the family or its header ends
// inside its first eight fields: then nothing can be found. Memory is bounded by the entries that
// lie inside the file, whatever the header claims. Throws TFileError.
TRead<TSalvage> SalvagePack(const TInputFile& file);

// "resource 7 (sword.mdl): its bytes run past the end of the file (512 bytes at 10240, the file
// has 10300)", or for a run: "resources 12 to 4095: their entries lie past the end of the file".
std::string LeftText(const TLeftResources& left, const TTypeTable& types);

}  // namespace tarnwick
