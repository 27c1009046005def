// The rows report of 2DA clashes.
#include "analysis/TableRows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <thread>

#include "format/PackReader.h"
#include "format/Text.h"

namespace tarnwick::analysis {
namespace {

std::string PackOf(const TStack& stack, TCopy copy) { return PackName(stack.Packs()[copy.Pack]); }

}  // namespace

bool IsTableKey(const TStack& stack, std::size_t key) {
  return stack.Entry(stack.Copies(key)[0]).ResType == contents::kTwoDAResType;
}

TRead<contents::TTwoDA> ReadTableAt(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                                    TReadBudget* budget) {
  std::string text;
  try {
    text = ReadResourceText(file, entry, name, contents::kTwoDALimit, budget);
  } catch (const TResourceTooLarge& tooLarge) {
    return contents::TwoDARefusal(1, tooLarge.what(), TRefusalKind::TooLarge);
  }
  return contents::ReadTwoDA(std::move(text));
}

TRead<contents::TTwoDA> ReadTableCopy(TStackFiles& files, TCopy copy) {
  return ReadTableAt(files.FileOf(copy), files.Stack().Entry(copy), ListedName(files.Stack(), copy, StandardTypes()),
                     &files.Budget());
}

std::vector<TRead<contents::TTwoDA>> ReadTableCopies(TStackFiles& files, std::span<const TCopy> copies) {
  // The packs are opened here, once each; the threads only read them.
  std::vector<const TInputFile*> opened;
  std::vector<std::string> names;
  for (const TCopy copy : copies) {
    opened.push_back(&files.FileOf(copy));
    names.push_back(ListedName(files.Stack(), copy, StandardTypes()));
  }
  std::vector<std::optional<TRead<contents::TTwoDA>>> read(copies.size());
  std::vector<std::exception_ptr> failed(copies.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < copies.size();) {
      try {
        read[i].emplace(ReadTableAt(*opened[i], files.Stack().Entry(copies[i]), names[i], &files.Budget()));
      } catch (...) {
        failed[i] = std::current_exception();
      }
    }
  };
  {
    const std::size_t threads =
        std::min<std::size_t>(copies.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }
  std::vector<TRead<contents::TTwoDA>> tables;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (failed[i]) std::rethrow_exception(failed[i]);
    tables.push_back(std::move(*read[i]));
  }
  return tables;
}

std::optional<TClashRows> ClashRows(TStackFiles& files, std::size_t key, const std::vector<bool>& sameAsWinner) {
  const TStack& stack = files.Stack();
  if (!IsTableKey(stack, key) || std::all_of(sameAsWinner.begin(), sameAsWinner.end(), [](bool same) { return same; }))
    return std::nullopt;
  const std::span<const TCopy> copies = stack.Copies(key);
  TClashRows rows;
  TRead<contents::TTwoDA> winner = ReadTableCopy(files, copies[0]);
  if (winner.Refused()) rows.WinnerError = winner.Reason();
  for (std::size_t i = 1; i < copies.size(); ++i) {
    if (sameAsWinner.at(i - 1)) continue;
    TCopyRows copy{i, std::nullopt, {}};
    if (winner.Refused()) {
      rows.Copies.push_back(std::move(copy));
      continue;
    }
    if (const TRead<contents::TTwoDA> shadowed = ReadTableCopy(files, copies[i]); shadowed.Ok())
      copy.Rows = contents::HiddenRows(winner.Value, shadowed.Value);
    else
      copy.Error = shadowed.Reason();
    rows.Copies.push_back(std::move(copy));
  }
  return rows;
}

void ClashRowsLines(const TStack& stack, std::size_t key, const TClashRows& rows,
                    const std::function<void(const std::string& line)>& line) {
  const std::span<const TCopy> copies = stack.Copies(key);
  const std::string winner = PackOf(stack, copies[0]);
  if (!rows.WinnerError.empty()) return;

  // Each row a copy says something of, with whether the winner lacks the row (hidden) or holds it
  // otherwise; one entry a row and copy, so the report takes memory as the rows it names.
  struct TRowEntry {
    std::size_t Row = 0;
    std::uint32_t Copy = 0;
    bool Hidden = false;
  };
  std::vector<TRowEntry> entries;
  std::map<std::string, std::vector<std::size_t>> byColumn;
  std::vector<std::string> columnOrder;
  for (const TCopyRows& copy : rows.Copies) {
    if (!copy.Rows) continue;
    const auto at = static_cast<std::uint32_t>(copy.Copy);
    for (std::size_t row : copy.Rows->Hidden) entries.push_back({row, at, true});
    for (std::size_t row : copy.Rows->Changed) entries.push_back({row, at, false});
    for (const std::string& column : copy.Rows->HiddenColumns) {
      const std::string upper = ToUpperAscii(column);
      if (!byColumn.contains(upper)) columnOrder.push_back(column);
      byColumn[upper].push_back(copy.Copy);
    }
  }
  // By row, each row's copies in their order (the copies come in order, each one's rows sorted).
  std::stable_sort(entries.begin(), entries.end(), [](const TRowEntry& a, const TRowEntry& b) { return a.Row < b.Row; });

  auto packsOf = [&](const std::vector<std::size_t>& list) {
    std::string text;
    for (std::size_t c : list) text += (text.empty() ? "" : ", ") + PackOf(stack, copies[c]);
    return text;
  };
  // What the report says of the row whose entries start at `at`: hidden anywhere, and the copies.
  struct TSays {
    std::size_t Row = 0, End = 0;  // its entries are [at, End)
    bool Hidden = false;
    bool operator==(const TSays&) const = default;
  };
  auto saysAt = [&](std::size_t at) {
    TSays says{entries[at].Row, at, false};
    for (; says.End < entries.size() && entries[says.End].Row == says.Row; ++says.End)
      says.Hidden = says.Hidden || entries[says.End].Hidden;
    return says;
  };
  auto sameSay = [&](std::size_t a, const TSays& x, std::size_t b, const TSays& y) {
    if (x.Hidden != y.Hidden || x.End - a != y.End - b) return false;
    for (std::size_t i = 0; i < x.End - a; ++i)
      if (entries[a + i].Copy != entries[b + i].Copy) return false;
    return true;
  };
  for (std::size_t at = 0; at < entries.size();) {
    const TSays first = saysAt(at);
    std::size_t last = first.Row, next = first.End;
    while (next < entries.size()) {
      const TSays then = saysAt(next);
      if (then.Row != last + 1 || !sameSay(at, first, next, then)) break;
      last = then.Row;
      next = then.End;
    }
    std::vector<std::size_t> packs;
    for (std::size_t i = at; i < first.End; ++i) packs.push_back(entries[i].Copy);
    const std::string rowsText =
        first.Row == last ? "row " + std::to_string(first.Row)
                          : "rows " + std::to_string(first.Row) + "-" + std::to_string(last);
    line(VisibleText("  " + rowsText + ": " +
                     (first.Hidden ? "only in " + packsOf(packs) + " (hidden by " + winner + ")"
                                   : "changed in " + packsOf(packs) + " (hidden)")) +
         "\n");
    at = next;
  }
  for (const std::string& column : columnOrder)
    line(VisibleText("  column " + Cp1252ToUtf8(column) + ": only in " + packsOf(byColumn[ToUpperAscii(column)])) +
         "\n");
}

std::string ClashRowsText(const TStack& stack, std::size_t key, const TClashRows& rows) {
  std::string text;
  ClashRowsLines(stack, key, rows, [&text](const std::string& line) { text += line; });
  return text;
}

}  // namespace tarnwick::analysis
