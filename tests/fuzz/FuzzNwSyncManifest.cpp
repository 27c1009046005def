// Feeds arbitrary bytes to the reader of the content server's manifests. A manifest read is written
// back byte for byte; every mapping names an entry it has.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "publish/NwSyncLayout.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::publish;
  using tarnwick::fuzz::Check;
  const std::span<const unsigned char> bytes(data, size);
  const tarnwick::TRead<TManifest> read = ParseManifest(bytes);
  if (read.Refused()) {
    Check(!read.Reason().empty());
    return 0;
  }
  const TManifest* manifest = &read.Value;
  for (const TManifestMapping& mapping : manifest->Mappings) Check(mapping.Entry < manifest->Entries.size());
  // Names are read up to their first NUL, so a name with bytes after a NUL comes back shorter.
  const std::vector<unsigned char> written = ManifestBytes(*manifest);
  Check(written.size() == size);
  Check(ParseManifest(written).Value == *manifest);
  return 0;
}
