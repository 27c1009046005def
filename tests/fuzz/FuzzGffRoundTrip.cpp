// Feeds arbitrary bytes to the GFF reader and writes back whatever it accepts: the writer must take
// every tree the reader gives, the written file must read back as the same tree, and writing that
// again must give the same bytes (the writer's layout is its own fixed point).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "contents/Gff.h"
#include "contents/GffWriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TRead<TGff> read = ReadGff(std::span(data, size));
  if (read.Refused()) return 0;
  const std::vector<unsigned char> written = WriteGff(read.Value);
  const TRead<TGff> again = ReadGff(written);
  Check(again.Ok());
  Check(SameTree(read.Value, again.Value));
  Check(WriteGff(again.Value) == written);
  return 0;
}
