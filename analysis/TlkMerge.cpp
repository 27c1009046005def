// The merge of talk tables and the rewrite of the 2DA cells that refer into them.
#include "analysis/TlkMerge.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "analysis/TableRows.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::analysis {
namespace {

// The columns of the game's own tables that hold string references, as the engine's descriptions
// of those tables name them; lower case.
struct TKnownColumns {
  std::string_view Table;
  std::initializer_list<std::string_view> Columns;
};
const TKnownColumns kKnownColumns[] = {
    {"ambientmusic.2da", {"description", "displayname"}},
    {"ambientsound.2da", {"description"}},
    {"appearance.2da", {"string_ref"}},
    {"armor.2da", {"descriptions", "baseitemstatref"}},
    {"baseitems.2da", {"name", "description", "baseitemstatref"}},
    {"classes.2da", {"name", "plural", "lower", "description"}},
    {"crtemplates.2da", {"name"}},
    {"damagelevels.2da", {"string_ref"}},
    {"domains.2da", {"name", "description"}},
    {"doortypes.2da", {"stringrefgame"}},
    {"effecticons.2da", {"strref"}},
    {"environment.2da", {"strref"}},
    {"feat.2da", {"feat", "description"}},
    {"gender.2da", {"name"}},
    {"genericdoors.2da", {"strref"}},
    {"hen_companion.2da", {"strref", "description"}},
    {"hen_familiar.2da", {"strref", "description"}},
    {"itempropdef.2da", {"name", "gamestrref", "description"}},
    {"loadscreens.2da", {"strref"}},
    {"masterfeats.2da", {"strref", "description"}},
    {"packages.2da", {"name", "description"}},
    {"placeables.2da", {"strref"}},
    {"racialtypes.2da", {"name", "convername", "convernamelower", "nameplural", "description"}},
    {"skills.2da", {"name", "description"}},
    {"skyboxes.2da", {"string_ref"}},
    {"soundset.2da", {"strref"}},
    {"spells.2da", {"name", "spelldesc", "altmessage"}},
    {"spellschools.2da", {"stringref", "description"}},
    {"traps.2da", {"trapname", "name"}},
    {"waypoint.2da", {"strref"}},
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::optional<std::uint64_t> Number(std::string_view cell) {
  std::uint64_t value = 0;
  if (cell.empty() || cell.size() > 12) return std::nullopt;
  const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (result.ec != std::errc{} || result.ptr != cell.data() + cell.size()) return std::nullopt;
  return value;
}

std::string TableKey(std::string_view name) { return ToLowerAscii(name); }

// The same entry for sharing: text and sound as the engine uses them.
struct TEntryKey {
  std::string Text;
  std::string Sound;
  bool operator==(const TEntryKey&) const = default;
};
struct TEntryKeyHash {
  std::size_t operator()(const TEntryKey& key) const {
    return std::hash<std::string>{}(key.Text) * 31 + std::hash<std::string>{}(key.Sound);
  }
};

}  // namespace

std::vector<bool> StringRefColumns(std::string_view tableName, const contents::TTwoDA& table) {
  const std::string key = TableKey(tableName);
  std::vector<bool> refs(table.ColumnCount(), false);
  // By column: not decided by its name alone, a cell that is no number seen, a number seen.
  std::vector<bool> byCells(table.ColumnCount(), false), other(table.ColumnCount(), false),
      any(table.ColumnCount(), false);
  for (std::size_t c = 0; c < table.ColumnCount(); ++c) {
    const std::string name = ToLowerAscii(table.Columns()[c]);
    for (const TKnownColumns& known : kKnownColumns)
      if (known.Table == key && std::find(known.Columns.begin(), known.Columns.end(), name) != known.Columns.end())
        refs[c] = true;
    byCells[c] = !refs[c] && (EndsWith(name, "strref") || EndsWith(name, "name") || EndsWith(name, "description"));
  }
  // The cells a table holds, not rows x columns: the ones past a row's end are empty.
  for (std::size_t row = 0; row < table.RowCount(); ++row)
    for (std::size_t c = 0; c < table.HeldCells(row); ++c) {
      const std::string_view cell = table.Cell(row, c);
      if (!byCells[c] || cell.empty()) continue;
      (Number(cell) ? any : other)[c] = true;
    }
  for (std::size_t c = 0; c < table.ColumnCount(); ++c)
    if (byCells[c]) refs[c] = any[c] && !other[c];
  return refs;
}

std::optional<std::uint32_t> CustomReference(std::string_view cell) {
  const std::optional<std::uint64_t> value = Number(cell);
  if (!value || *value < contents::kCustomTlkBase || *value > contents::kCustomTlkBase + std::uint64_t{contents::kMaxTlkId})
    return std::nullopt;
  return static_cast<std::uint32_t>(*value - contents::kCustomTlkBase);
}

TTlkMerge MergeTlks(const contents::TTlk& base, std::span<const contents::TTlk* const> others) {
  TTlkMerge merge;
  contents::TTlk& merged = merge.Merged;
  merged = base;
  std::size_t most = base.Count();
  for (const contents::TTlk* other : others) most = std::max(most, other->Count());
  // Where each text and sound is first found in the merged table, for sharing.
  std::unordered_map<TEntryKey, std::uint32_t, TEntryKeyHash> found;
  found.reserve(most * 2);
  std::vector<bool> used(base.Count());
  auto note = [&](std::uint32_t id) {
    if (id >= used.size()) used.resize(id + std::size_t{1});
    used[id] = true;
  };
  for (std::uint32_t id = 0; id < base.Count(); ++id)
    if (base.IsUsed(id)) {
      note(id);
      found.try_emplace(TEntryKey{std::string(base.Text(id)), base.Sound(id)}, id);
    }
  std::uint32_t nextFree = static_cast<std::uint32_t>(base.Count());
  auto place = [&](std::uint32_t id, const contents::TTlk& from, std::uint32_t fromId) {
    if (merged.Count() <= id) merged.Resize(id + std::size_t{1});
    merged.Set(id, from.Entry(fromId), from.StoredText(fromId));
    note(id);
  };

  for (std::size_t t = 0; t < others.size(); ++t) {
    const contents::TTlk& other = *others[t];
    std::vector<std::uint32_t>& ids = merge.Ids.emplace_back(other.Count(), kNoEntry);
    std::vector<std::uint32_t> colliding;
    // First every entry that can keep its id, so that none of them is pushed aside by a moved one.
    for (std::uint32_t id = 0; id < other.Count(); ++id) {
      if (!other.IsUsed(id)) continue;
      if (id >= used.size() || !used[id]) {
        place(id, other, id);
        ids[id] = id;
      } else if (merged.Text(id) == other.Text(id) && merged.Sound(id) == other.Sound(id)) {
        ids[id] = id;
      } else {
        colliding.push_back(id);
      }
    }
    // Entries taken at their ids are there to share before the moved ones look.
    for (std::uint32_t id = 0; id < other.Count(); ++id)
      if (ids[id] == id) found.try_emplace(TEntryKey{std::string(merged.Text(id)), merged.Sound(id)}, id);
    for (const std::uint32_t id : colliding) {
      TEntryKey key{std::string(other.Text(id)), other.Sound(id)};
      if (const auto at = found.find(key); at != found.end()) {
        ids[id] = at->second;
        merge.Moves.push_back({t, id, at->second, true});
        continue;
      }
      while (nextFree < used.size() && used[nextFree]) ++nextFree;
      if (nextFree > contents::kMaxTlkId) throw std::length_error("the merged talk table would have more than 16777216 entries");
      place(nextFree, other, id);
      ids[id] = nextFree;
      found.try_emplace(std::move(key), nextFree);
      merge.Moves.push_back({t, id, nextFree, false});
    }
  }
  return merge;
}

namespace {

// Whether `bytes` hold a run of digits that a cell referring into a custom table would be: 8
// digits from 16777216 to 33554431. A table without one refers to no custom entry and is not parsed.
bool MayReferToCustom(std::span<const unsigned char> bytes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
      ++run;
      continue;
    }
    if (run == 8) {
      const auto* at = reinterpret_cast<const char*>(bytes.data()) + i - 8;
      if (CustomReference(std::string_view(at, 8))) return true;
    }
    run = 0;
  }
  return false;
}

// Calls `visit(copy, name, table)` for the winning copy of every 2DA table of the stack that may
// refer to a custom table's entries and can be read, in key order; `refused(copy, name, why)` for
// those that cannot be read. The base game's own tables refer to its own dialog table only, and
// are not read. Each file is swept once in the order its resources lie in it.
template <class TVisit, class TRefused>
std::size_t EachWinningTable(TStackFiles& files, TVisit visit, TRefused refused) {
  const TStack& stack = files.Stack();
  std::vector<TCopy> winners;
  for (std::size_t key = 0; key < stack.KeyCount(); ++key)
    if (IsTableKey(stack, key) && stack.Packs()[stack.Copies(key)[0].Pack].Kind != TStackPackKind::Key)
      winners.push_back(stack.Copies(key)[0]);
  std::vector<std::size_t> order(winners.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<TStackFiles::TPlace> places;
  for (const TCopy copy : winners) places.push_back(files.PlaceOf(copy));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });

  std::vector<std::optional<TRead<contents::TTwoDA>>> read(winners.size());
  std::optional<TResourceReader> reader;
  const TInputFile* readerFile = nullptr;
  std::string text;
  for (const std::size_t i : order) {
    const TInputFile& file = files.FileOf(winners[i]);
    if (&file != readerFile) reader.emplace(file), readerFile = &file;
    text.clear();
    // Up to one byte past the largest table read, so that a larger one is refused rather than cut.
    const std::size_t limit = contents::kMaxTwoDASize + 1;
    reader->Read(stack.Entry(winners[i]), [&](std::span<const unsigned char> chunk) {
      text.append(reinterpret_cast<const char*>(chunk.data()), std::min(chunk.size(), limit - text.size()));
      return text.size() < limit;
    });
    if (!MayReferToCustom({reinterpret_cast<const unsigned char*>(text.data()), text.size()})) continue;
    read[i].emplace(contents::ReadTwoDA(std::move(text)));
    text = std::string();
  }
  for (std::size_t i = 0; i < winners.size(); ++i) {
    if (!read[i]) continue;
    const std::string name = ListedName(stack, winners[i], StandardTypes());
    if (read[i]->Ok())
      visit(winners[i], name, read[i]->Value);
    else
      refused(winners[i], name, read[i]->Reason());
  }
  return winners.size();
}

}  // namespace

contents::TTwoDA RewriteTable(const std::string& name, const contents::TTwoDA& table,
                              std::span<const std::uint32_t> ids, const std::string& tableName, std::uint32_t pack,
                              std::size_t& cells, std::vector<TUnresolvedReference>& unresolved) {
  const std::vector<bool> refs = StringRefColumns(name, table);
  contents::TTwoDA rewritten(std::vector<std::string>(table.Columns().begin(), table.Columns().end()), table.LineEnd());
  rewritten.SetDefault(table.Default());
  std::vector<std::string> values;
  std::vector<std::string_view> views;
  for (std::size_t row = 0; row < table.RowCount(); ++row) {
    values.assign(table.HeldCells(row), {});
    for (std::size_t c = 0; c < table.HeldCells(row); ++c) {
      const std::string_view cell = table.Cell(row, c);
      values[c] = cell;
      if (!refs[c]) continue;
      const std::optional<std::uint32_t> id = CustomReference(cell);
      if (!id) continue;
      const std::uint32_t to = *id < ids.size() ? ids[*id] : kNoEntry;
      if (to == kNoEntry) {
        unresolved.push_back({pack, name, row, Cp1252ToUtf8(table.Columns()[c]), std::string(cell),
                              "no entry " + std::to_string(*id) + " in " + tableName});
      } else if (to != *id) {
        values[c] = std::to_string(std::uint64_t{contents::kCustomTlkBase} + to);
        ++cells;
      }
    }
    views.assign(values.begin(), values.end());
    rewritten.AppendRow(table.Label(row), views);
  }
  return rewritten;
}

TReferenceRewrite RewriteReferences(TStackFiles& files, std::span<const std::size_t> tableOfPack,
                                    const TTlkMerge& merge, std::span<const std::string> tableNames) {
  TReferenceRewrite rewrite;
  rewrite.TablesRead = EachWinningTable(
      files,
      [&](TCopy copy, const std::string& name, const contents::TTwoDA& table) {
        const std::size_t other = tableOfPack[copy.Pack];
        if (other == kNoTable) return;
        std::size_t cells = 0;
        contents::TTwoDA rewritten =
            RewriteTable(name, table, merge.Ids[other], tableNames[other], copy.Pack, cells, rewrite.Unresolved);
        if (cells) rewrite.Tables.push_back({copy, name, std::move(rewritten), cells});
      },
      [&](TCopy copy, const std::string& name, const std::string& why) {
        if (tableOfPack[copy.Pack] != kNoTable)
          rewrite.Unresolved.push_back({copy.Pack, name, 0, {}, {}, "the table cannot be read: " + why});
      });
  return rewrite;
}

std::vector<TReferencePast> ReferencesPast(TStackFiles& files, std::size_t entries) {
  std::vector<TReferencePast> past;
  EachWinningTable(
      files,
      [&](TCopy copy, const std::string& name, const contents::TTwoDA& table) {
        // Column by column, each row by row, found in one pass over the cells the table holds.
        const std::vector<bool> refs = StringRefColumns(name, table);
        std::vector<std::pair<std::size_t, TReferencePast>> found;
        for (std::size_t row = 0; row < table.RowCount(); ++row)
          for (std::size_t c = 0; c < table.HeldCells(row); ++c) {
            if (!refs[c]) continue;
            const std::optional<std::uint32_t> id = CustomReference(table.Cell(row, c));
            if (id && *id >= entries)
              found.push_back(
                  {c, {copy, name, row, Cp1252ToUtf8(table.Columns()[c]), *id + contents::kCustomTlkBase}});
          }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [column, reference] : found) past.push_back(std::move(reference));
      },
      [](TCopy, const std::string&, const std::string&) {});
  return past;
}

}  // namespace tarnwick::analysis
