// The counts and the report of a merge as the plan has it.
#include "merge/Report.h"

#include <algorithm>
#include <span>

#include "format/Text.h"
#include "platform/File.h"

namespace tarnwick::merge {

TMergeCounts CountsOf(const TMerger& merger) {
  TMergeCounts counts;
  const std::shared_ptr<const TStack>& stack = merger.Stack();
  if (!stack) return counts;
  counts.AllClashes = merger.ClashCount();
  counts.Checked = counts.AllClashes - merger.CheckingCount();
  counts.NotChecked = merger.UncheckedCount();
  for (std::size_t key = 0; key < merger.KeyCount(); ++key) {
    const TKeyState state = merger.StateOf(key);
    if (state == TKeyState::Excluded) {
      ++counts.Excluded;
      continue;
    }
    if (state == TKeyState::LeftOut) {
      ++counts.LeftOut;
      continue;
    }
    ++counts.Resources;
    if (state == TKeyState::Chosen) ++counts.Chosen;
    if (stack->Copies(key).size() > 1) {
      ++counts.Clashes;
      if (merger.Differs(key)) ++counts.Differ;
    }
  }
  return counts;
}

namespace {

// A copy by its pack's path, and which copy of that pack it is when the pack holds the key twice.
std::string CopyText(const TStack& stack, std::span<const TCopy> copies, std::size_t place) {
  const std::uint32_t pack = copies[place].Pack;
  const auto before = std::count_if(copies.begin(), copies.begin() + static_cast<std::ptrdiff_t>(place),
                                    [pack](const TCopy& copy) { return copy.Pack == pack; });
  std::string text = Utf8Of(stack.Packs()[pack].Path);
  if (before > 0) text += " (copy " + std::to_string(before + 1) + " in that pack)";
  return text;
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ChoicesText(const TMerger& merger, const TTypeTable& types) {
  const std::shared_ptr<const TStack>& stack = merger.Stack();
  if (!stack) return {};
  const TMergeCounts counts = CountsOf(merger);
  if (!merger.HasChoices() && counts.LeftOut == 0) return {};
  std::string text;
  for (std::size_t key = 0; key < merger.KeyCount(); ++key) {
    const TKeyState state = merger.StateOf(key);
    if (state != TKeyState::Excluded && state != TKeyState::Chosen && state != TKeyState::Merged) continue;
    const std::span<const TCopy> copies = stack->Copies(key);
    std::string line = ListedName(*stack, merger.SourceOf(key), types) + ": ";
    if (state == TKeyState::Excluded) {
      line += "excluded";
    } else if (state == TKeyState::Merged) {
      line += "a table merged from " + std::to_string(copies.size()) + " copies";
    } else {
      const std::size_t chosen = merger.Plan().Chosen[key];
      line += CopyText(*stack, copies, chosen) + " chosen";
      if (chosen > 0) line += " over " + CopyText(*stack, copies, 0);
    }
    text += VisibleText(line) + "\n";
  }
  return text + Counted(counts.Resources, "resource", "resources") +
         " in the merged pack: " + std::to_string(counts.Chosen) + " chosen, " + std::to_string(counts.Excluded) +
         " excluded" + (counts.LeftOut > 0 ? ", " + std::to_string(counts.LeftOut) + " left in the module" : "") +
         "\n";
}

std::optional<std::string> MergeReport(const TMerger& merger, const TTypeTable& types) {
  std::optional<std::string> text = merger.ReportText(types);
  if (text) *text += ChoicesText(merger, types);
  return text;
}

}  // namespace tarnwick::merge
