// A pack or the base game's key file, read for looking at its resources (list, cat, find,
// verify): the entries, and for each the file its bytes lie in, opened when first read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/PackLayout.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "platform/File.h"

namespace tarnwick::cli {

struct TReadablePack {
  TPackContents Contents;
  bool Key = false;
  std::vector<TSourcePath> Files;     // the pack itself, or the key's BIFs; each the version read
  std::vector<std::uint32_t> FileOf;  // by entry, an index in Files; empty: all lie in Files[0]
  std::uint32_t FileIndexOf(std::size_t entry) const { return FileOf.empty() ? 0 : FileOf[entry]; }
};

// The key file at `path` with its BIFs; throws TFailure (NotValidPackMessage) when they are refused,
// TFileError when one cannot be found or read.
TReadablePack ReadKeyOrFail(const std::string& path);
// The key file at `path` (archive::IsKeyFile) as ReadKeyOrFail reads it, else the pack as
// ReadPackOrFail reads it.
TReadablePack ReadPackOrKeyOrFail(const std::string& path);

// The files of a TReadablePack, each opened once, when first asked for, as the version read, with a
// read-ahead reader of its own.
class TReadableFiles {
 public:
  explicit TReadableFiles(const TReadablePack& pack);
  const TInputFile& File(std::uint32_t index);
  TResourceReader& Reader(std::uint32_t index);
  // The entry's file and reader.
  const TInputFile& FileOfEntry(std::size_t entry) { return File(pack_.FileIndexOf(entry)); }
  TResourceReader& ReaderOfEntry(std::size_t entry) { return Reader(pack_.FileIndexOf(entry)); }

 private:
  struct TOpen {
    std::unique_ptr<TInputFile> File;
    std::unique_ptr<TResourceReader> Reader;
  };
  TOpen& Open(std::uint32_t index);
  const TReadablePack& pack_;
  std::vector<TOpen> open_;
};

}  // namespace tarnwick::cli
