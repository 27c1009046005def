// Feeds arbitrary bytes to the talk table reader. A table read is written, and what is written reads
// back as the same table and is written as the same bytes; its text forms read back as the entries
// the engine uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contents/Tlk.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TRead<TTlk> read = ReadTlk({data, size});
  if (read.Refused()) {
    Check(read.Refusal->Offset <= size + 20);
    return 0;
  }
  try {
    const TTlk& table = read.Value;
    Check(table.Count() * kTlkEntrySize + kTlkHeaderSize <= size);
    const std::string written = WriteTlk(table);
    // Texts shared or overlapping are not multiplied: the entries and at most the bytes read.
    Check(written.size() <= kTlkHeaderSize + table.Count() * kTlkEntrySize + size);
    const TTlk again = ReadTlk({reinterpret_cast<const unsigned char*>(written.data()), written.size()}).Value;
    Check(WriteTlk(again) == written);
    const TTlk fromJson = TlkFromJson(TlkToJson(table));
    for (std::size_t id = 0; id < table.Count(); ++id) {
      Check(fromJson.Text(id) == table.Text(id));
      Check(fromJson.Sound(id) == table.Sound(id));
    }
    Check(WriteTlk(TlkFromCsv(TlkToCsv(fromJson), fromJson.Language)) == WriteTlk(fromJson));
  } catch (const TTlkTextRefused&) {
    // A sound name that is no windows-1252 name cannot come from a read table.
    Check(false);
  }
  return 0;
}
