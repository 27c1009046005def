// Feeds arbitrary bytes to the reader of GFF as JSON: a text it takes gives a tree the writer
// writes, the file written reads back as that tree, and its JSON reads back as the same tree again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "contents/Gff.h"
#include "contents/GffJson.h"
#include "contents/GffWriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TGff tree;
  try {
    tree = GffFromJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const TGffJsonError&) {
    return 0;
  }
  const std::vector<unsigned char> written = WriteGff(tree);
  const TRead<TGff> read = ReadGff(written);
  Check(read.Ok());
  Check(SameTree(tree, read.Value));
  Check(SameTree(GffFromJson(GffToJson(read.Value)), tree));
  return 0;
}
