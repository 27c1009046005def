// Where a pack's blocks lie, read through the one reader's block functions: the header, every
// localized string, the two lists and every resource, each as stored, with every refusal told.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "format/PackReader.h"
#include "platform/File.h"

namespace tarnwick::analysis {

// A run of bytes of the file.
struct TByteRange {
  std::uint64_t Offset = 0, Size = 0;
  std::uint64_t End() const { return Offset + Size; }
};

// A pack's layout as stored. Unlike ReadPack it goes on past what does not fit: every localized
// string that lies inside the file, the lists when they do, and every resource whether it does or not.
// The entries are not kept: ForEachEntry reads them again, a piece at a time, so that the memory
// follows the resources that have bytes, never the count the lists claim.
struct TPackLayout {
  THeader Header;
  std::optional<TRefusal> HeaderRefusal;  // the header cannot be read: nothing else is
  TLocalizedStrings Strings;                  // a string that does not fit ends the list (Strings.Refusal)
  std::uint32_t EntryCount = 0;               // the entries of the lists; 0 when ListRefusal is set
  std::optional<TRefusal> ListRefusal;    // the key list or the resource list does not fit
  // The resources that do not fit: how many, and the first of them by index.
  std::uint32_t ResourceRefusalCount = 0;
  std::optional<TRefusal> FirstResourceRefusal;
  std::uint32_t PlacedCount = 0;  // the resources that have bytes and lie inside the file

  TByteRange HeaderBytes() const { return {0, Header.Extent}; }
  TByteRange StringBytes() const;        // the strings that were read, back to back from the list's offset
  TByteRange KeyListBytes() const;       // empty when there are no entries
  TByteRange ResourceListBytes() const;  // empty when there are no entries
  // The sum of the bytes every resource takes in the file (ResourceSize, or E1.0's stored size).
  std::uint64_t ResourceBytes() const { return resourceBytes_; }
  // True when the header, every string, both lists and every resource lie inside the file.
  bool Bounded() const { return !HeaderRefusal && !Strings.Refusal && !ListRefusal && ResourceRefusalCount == 0; }
  // The bytes of the file that no block and no resource covers; nothing unless Bounded(), since
  // the bytes a block that runs past the end was meant to cover are not unused.
  std::optional<std::uint64_t> UnusedBytes() const { return unusedBytes_; }
  // The refusal ReadPack gives for this pack, if any: the header's, the first string's (when
  // LanguageCount is not 0), then the lists', then the first resource's that does not fit.
  const TRefusal* ReaderRefusal() const;

 private:
  friend TPackLayout ReadLayout(const TInputFile& file);
  std::uint64_t resourceBytes_ = 0;
  std::optional<std::uint64_t> unusedBytes_;
};

// Reads the layout of the pack open in `file`; when the header cannot be read (not a HAK pack, or
// cut short inside its eight fields) only HeaderRefusal is set. Throws TFileError when the file
// cannot be read. Memory taken: a piece of the lists, and 8 bytes for each resource that has bytes
// inside the file.
TPackLayout ReadLayout(const TInputFile& file);

// Gives every entry of the layout's lists to `take` with its index, in index order, read from `file`
// a piece at a time (kEntryPiece entries). Nothing when the lists do not fit. Throws TFileError.
void ForEachEntry(const TInputFile& file, const TPackLayout& layout,
                  const std::function<void(std::uint32_t index, const TPackEntry& entry)>& take);

}  // namespace tarnwick::analysis
