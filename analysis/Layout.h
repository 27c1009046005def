// Where a pack's blocks lie, read through the one reader's block functions: the header, every
// localized string, the two lists and every resource, each as stored, with every refusal told.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/Files.h"
#include "format/PackReader.h"

namespace tarnwick::analysis {

// A run of bytes of the file.
struct TByteRange {
  std::uint64_t Offset = 0, Size = 0;
  std::uint64_t End() const { return Offset + Size; }
};

// A pack's layout as stored. Unlike ReadPack it goes on past what does not fit: every localized
// string that lies inside the file, the lists when they do, and every resource whether it does or not.
struct TPackLayout {
  THeader Header;
  std::optional<TPackRefusal> HeaderRefusal;   // the header cannot be read: nothing else is
  TLocalizedStrings Strings;                   // a string that does not fit ends the list (Strings.Refusal)
  std::vector<TPackEntry> Entries;             // empty when ListRefusal is set
  std::optional<TPackRefusal> ListRefusal;     // the key list or the resource list does not fit
  std::vector<TPackRefusal> ResourceRefusals;  // every resource that does not fit, in index order

  TByteRange HeaderBytes() const { return {0, Header.Extent}; }
  TByteRange StringBytes() const;        // the strings that were read, back to back from the list's offset
  TByteRange KeyListBytes() const;       // empty when there are no entries
  TByteRange ResourceListBytes() const;  // empty when there are no entries
  // The sum of the bytes every resource takes in the file (ResourceSize, or E1.0's stored size).
  std::uint64_t ResourceBytes() const;
  // True when the header, every string, both lists and every resource lie inside the file.
  bool Bounded() const { return !HeaderRefusal && !Strings.Refusal && !ListRefusal && ResourceRefusals.empty(); }
  // The bytes of the file that no block and no resource covers; nothing unless Bounded(), since
  // the bytes a block that runs past the end was meant to cover are not unused.
  std::optional<std::uint64_t> UnusedBytes() const;
  // The refusal ReadPack gives for this pack, if any: the header's, the first string's (when
  // LanguageCount is not 0), then the lists', then the first resource's that does not fit.
  const TPackRefusal* ReaderRefusal() const;
};

// Reads the layout of the pack open in `file`; when the header cannot be read (not a HAK pack, or
// cut short inside its eight fields) only HeaderRefusal is set. Throws TFileError when the file
// cannot be read. Memory taken is bounded by the lists, never by the resources' bytes.
TPackLayout ReadLayout(const TInputFile& file);

}  // namespace tarnwick::analysis
