// Feeds arbitrary bytes to the key reader and the BIF reader as a file. What either accepts must
// lie inside the file: every BIF name read, every key entry naming a listed BIF, every BIF resource
// inside the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/KeyBif.h"
#include "platform/File.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick;
using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TFuzzFile input(std::span(data, size));
  TInputFile file(input.Path());
  const TRead<TKeyFile> key = ReadKey(file);
  Check(key.Ok() || !key.Reason().empty());
  for (const TKeyResource& resource : key.Value.Resources) Check(resource.Bif() < key.Value.Bifs.size());
  for (const TKeyBifName& bif : key.Value.Bifs) Check(bif.FileName.size() <= size);
  const TRead<std::vector<TBifResource>> bif = ReadBif(file);
  Check(bif.Ok() || !bif.Reason().empty());
  for (const TBifResource& resource : bif.Value) Check(std::uint64_t{resource.Offset} + resource.Size <= size);
  return 0;
}
