// Feeds arbitrary bytes to the pack reader as a file. Whatever it accepts (any version) must name
// every entry, hold every resource inside the file, decode no compressed resource past its
// declared size, and survive a rewrite by the pack writer in its own version unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/File.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick;

using fuzz::Check;
using fuzz::TFuzzFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TFuzzFile input(std::span(data, size));

  TPackRead result = ReadPack(input.Path());
  if (result.Refused()) {
    Check(!result.Reason().empty());
    return 0;
  }

  const TPackContents& pack = result.Value;
  Check(Utf8ToCp1252(Cp1252ToUtf8(pack.StoredDescription)) == pack.StoredDescription);
  TInputFile file(input.Path());
  std::vector<unsigned char> bytes;
  std::vector<TOutputResource> resources;
  for (std::size_t i = 0; i < pack.Entries.size(); ++i) {
    const TPackEntry& entry = pack.Entries[i];
    Check(std::uint64_t{entry.OffsetToResource} + entry.StoredSize() <= size);
    bytes.resize(entry.StoredSize());
    file.ReadAt(entry.OffsetToResource, bytes);
    std::uint64_t decoded = 0;
    try {
      ReadResourceChunks(file, entry, [&](std::span<const unsigned char> piece) {
        decoded += piece.size();
        Check(decoded <= entry.ResourceSize);
        return true;
      });
      Check(decoded == entry.ResourceSize || !entry.Stored.InBuffer());
    } catch (const TFileError&) {
      // A damaged buffer, or a plain E1.0 resource declared longer than it is stored.
    }
    for (const TTypeTable* types : {&StandardTypes(), &ExtendedTypes()}) {
      Check(!DisplayLine(i, entry.ResRef, entry.ResType, entry.ResourceSize, *types).empty());
      Check(ResourceFileName(entry.ResRef, entry.ResType, *types).size() > NameFromResRef(entry.ResRef).size());
    }
    resources.push_back(
        {entry.ResRef, entry.ResType, input.Path(), entry.OffsetToResource, entry.ResourceSize, entry.Stored});
  }

  // Rewriting what was read gives back the same description, names, types and bytes.
  TFuzzFile output;
  {
    TOutputFile out(::dup(output.Fd()), output.Path());
    try {
      WritePack(out, {pack.Format, pack.Oid, TCompression::None}, pack.Description, resources);
    } catch (const TFileError&) {
      // Only an E1.0 resource stored plain in fewer bytes than it declares cannot be copied.
      Check(pack.Format.Version == TPackVersion::E10);
      return 0;
    }
  }
  TPackRead again = ReadPack(output.Path());
  Check(again.Ok());
  Check(again.Value.StoredDescription == RemoveCRs(pack.Description));
  Check(again.Value.Entries.size() == pack.Entries.size());
  TInputFile rewritten(output.Path());
  std::vector<unsigned char> copied;
  for (std::size_t i = 0; i < pack.Entries.size(); ++i) {
    const TPackEntry& before = pack.Entries[i];
    const TPackEntry& after = again.Value.Entries[i];
    Check(after.ResRef == before.ResRef && after.ResType == before.ResType &&
          after.ResourceSize == before.ResourceSize && after.StoredSize() == before.StoredSize());
    Check(after.Stored.Sha1 == before.Stored.Sha1 && after.Stored.CompressionType == before.Stored.CompressionType);
    bytes.resize(before.StoredSize());
    copied.resize(after.StoredSize());
    file.ReadAt(before.OffsetToResource, bytes);
    rewritten.ReadAt(after.OffsetToResource, copied);
    Check(bytes == copied);
  }
  return 0;
}
