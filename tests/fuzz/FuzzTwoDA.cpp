// Feeds arbitrary bytes to the 2DA reader. A text is read or refused with a line in it (or the one it
// lacks); a table read is written, and what is written reads back as the same table; its merges
// with a small base end in a table or in conflicts, never in a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "contents/TwoDA.h"
#include "contents/TwoDAMerge.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const TRead<TTwoDA> read = ReadTwoDA(text);
  if (read.Refused()) {
    Check(read.Refusal->Line >= 1 && read.Refusal->Line <= lines + 1);  // the missing line after the last one
    return 0;
  }
  {
    const TTwoDA& table = read.Value;
    Check(table.RowCount() + 3 <= lines);
    const std::string written = WriteTwoDA(table);
    Check(ReadTwoDA(written).Value == table);
    // Merged as a source over a small base and as the base under it, the table gives a table that
    // is written and read back the same, or conflicts that name rows it has.
    static const TTwoDA base = ReadTwoDA("2DA V2.0\n\nA B\n0 x y\n1 z ****\n").Value;
    const TTwoDA* sources[] = {&table, &base};
    for (const TTwoDAMerge& merge : {MergeTwoDA(base, sources), MergeTwoDA(table, sources)}) {
      Check(merge.Rows.size() == merge.Table.RowCount());
      for (const TTwoDAConflict& conflict : merge.Conflicts) Check(conflict.Offers.size() >= 2);
      if (merge.Conflicts.empty() && merge.Refusal.empty()) Check(ReadTwoDA(WriteTwoDA(merge.Table)).Value == merge.Table);
    }
    // Beside a copy that adds rows of its own, rows both add at one place are kept both: each moved
    // row lands past every row the sources hold, in order.
    static const TTwoDA longer = ReadTwoDA("2DA V2.0\n\nA B\n0 x y\n1 z ****\n2 p q\n3 **** r\n").Value;
    const TTwoDA* adding[] = {&table, &longer};
    const TTwoDAMerge kept = MergeTwoDA(base, adding, [](const TTwoDAConflict&) { return kKeepBoth; });
    Check(kept.Rows.size() == kept.Table.RowCount());
    const std::size_t held = std::max(table.RowCount(), longer.RowCount());
    for (std::size_t i = 0; i < kept.Moves.size(); ++i) {
      Check(kept.Moves[i].To == held + i && kept.Moves[i].To < kept.Table.RowCount());
      Check(kept.Moves[i].From >= base.RowCount() && kept.Moves[i].From < held);
    }
    for (const auto& settled : kept.Settled) Check(settled.Conflict.Kind == TTwoDAConflict::TKind::Row);
  }
  return 0;
}
