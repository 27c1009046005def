// Packs and key files read for looking at their resources.
#include "cli/PackOrKey.h"

#include <utility>

#include "archive/KeyPack.h"
#include "cli/Cli.h"
#include "format/KeyBif.h"

namespace tarnwick::cli {

TReadablePack ReadKeyOrFail(const std::string& path) {
  TRead<TKeyPack> read = archive::ReadBaseGameKey(PathFromUtf8(path));
  if (read.Refused()) throw TFailure(NotValidPackMessage(path, read.Reason()));
  TKeyPack& key = read.Value;
  TReadablePack pack;
  pack.Contents = std::move(key.Contents);
  pack.Key = true;
  pack.Files.reserve(key.BifPaths.size());
  for (std::size_t b = 0; b < key.BifPaths.size(); ++b) pack.Files.emplace_back(key.BifPaths[b], key.BifStamps[b]);
  pack.FileOf = std::move(key.BifOf);
  return pack;
}

TReadablePack ReadPackOrKeyOrFail(const std::string& path) {
  if (archive::IsKeyFile(PathFromUtf8(path))) return ReadKeyOrFail(path);
  TReadablePack pack;
  pack.Contents = ReadPackOrFail(path);
  pack.Files.emplace_back(PathFromUtf8(path), pack.Contents.Stamp);
  return pack;
}

TReadableFiles::TReadableFiles(const TReadablePack& pack) : pack_(pack), open_(pack.Files.size()) {}

TReadableFiles::TOpen& TReadableFiles::Open(std::uint32_t index) {
  TOpen& open = open_.at(index);
  if (!open.File) {
    open.File = OpenSource(pack_.Files[index]);
    open.Reader = std::make_unique<TResourceReader>(*open.File);
  }
  return open;
}

const TInputFile& TReadableFiles::File(std::uint32_t index) { return *Open(index).File; }

TResourceReader& TReadableFiles::Reader(std::uint32_t index) { return *Open(index).Reader; }

}  // namespace tarnwick::cli
