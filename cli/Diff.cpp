// tarnwick-cli diff: what differs between two packs.
#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "analysis/DeepDiff.h"
#include "analysis/Diff.h"
#include "analysis/TableRows.h"
#include "contents/Gff.h"
#include "contents/TwoDA.h"
#include "format/PackReader.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/Process.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"}, {"deep"}};

const std::string kHelp =
    "Usage: tarnwick-cli diff A B [--deep] [--json]\n"
    "\n"
    "Prints what differs between the HAK packs A and B, one line each, A's resources in A's\n"
    "order, then B's:\n"
    "  description differs            when the descriptions are not the same text\n"
    "  - NAME.EXT (SIZE)              only in A\n"
    "  ~ NAME.EXT (SIZE_A -> SIZE_B)  in both, with other bytes\n"
    "  + NAME.EXT (SIZE)              only in B\n"
    "Resources are matched by name (letter case ignored) and type, and are the same when every\n"
    "byte is; the bytes are compared only when the sizes are equal. A name that a pack holds\n"
    "twice is compared at its first occurrence, which is told on standard error.\n"
    "\n"
    "Options:\n"
    "  --deep      under each changed GFF resource (ifo, are, git, utc, uti, dlg ...) print what\n"
    "              differs field by field, and under each changed 2DA table cell by cell,\n"
    "              indented, as\n"
    "                Mod_HakList[2].Mod_Hak: \"cep2_top\" -> \"cep3_top\"\n"
    "                ItemList[0].InventoryRes: added\n"
    "                row 4 Cost: \"10\" -> \"12\"\n"
    "              (in JSON each changed resource gets \"deep\": [{\"path\", \"change\"}], or\n"
    "              \"deep_error\" when a copy cannot be read as what it is)\n"
    "  --json      print one JSON object instead:\n"
    "              {\"a\", \"b\", \"description_differs\", \"only_a\": [{\"name\", \"type\", \"ext\",\n"
    "              \"size\"}], \"only_b\": [...], \"changed\": [{\"name\", \"type\", \"ext\", \"size_a\",\n"
    "              \"size_b\"}], \"same\": [{\"name\", \"type\", \"ext\", \"size\"}]}\n"
    "              (\"ext\" is null for a type that is not in the table)\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 nothing differs; 1 something does; 2 usage error, or a pack that cannot be\n"
    "read (told on standard error).\n";

// What --deep found inside one changed pair: the changes, or why they could not be told.
struct TDeep {
  std::vector<analysis::TDeepChange> Changes;
  std::string Error;
};

// Whether the copy's bytes begin as a GFF file's: a file type, then the version "V3.2".
bool LooksLikeGff(analysis::TStackFiles& files, analysis::TCopy copy) {
  std::string head;
  ReadResourceChunks(files.FileOf(copy), files.Stack().Entry(copy), [&](std::span<const unsigned char> piece) {
    head.append(reinterpret_cast<const char*>(piece.data()), std::min<std::size_t>(piece.size(), 8 - head.size()));
    return head.size() < 8;
  });
  return head.size() == 8 && EqualsIgnoreCaseAscii(head.substr(4), "V3.2");
}

contents::TGff ReadGffCopy(analysis::TStackFiles& files, analysis::TCopy copy) {
  const std::string name = analysis::ListedName(files.Stack(), copy, StandardTypes());
  const std::vector<unsigned char> bytes = ReadResourceContents(
      files.FileOf(copy), files.Stack().Entry(copy), name, TContentLimit{contents::kMaxGffSize, "a GFF file"});
  TRead<contents::TGff> read = contents::ReadGff(bytes);
  if (read.Refused()) throw TFailure("\"" + name + "\" is " + read.Reason());
  return std::move(read.Value);
}

// The deep comparison of every changed pair that is a GFF resource or a 2DA table in both packs.
std::map<std::size_t, TDeep> DeepChanges(analysis::TStackFiles& files, const analysis::TPackDiff& diff) {
  std::map<std::size_t, TDeep> deep;
  for (std::size_t i = 0; i < diff.Changed.size(); ++i) {
    const analysis::TCopy a{0, diff.Changed[i].A}, b{1, diff.Changed[i].B};
    TDeep found;
    try {
      if (files.Stack().Entry(a).ResType == contents::kTwoDAResType) {
        const TRead<contents::TTwoDA> tableA = analysis::ReadTableCopy(files, a);
        if (tableA.Refused()) throw TFailure(tableA.Reason());
        const TRead<contents::TTwoDA> tableB = analysis::ReadTableCopy(files, b);
        if (tableB.Refused()) throw TFailure(tableB.Reason());
        found.Changes = analysis::TableChanges(tableA.Value, tableB.Value);
      } else if (LooksLikeGff(files, a) && LooksLikeGff(files, b)) {
        found.Changes = analysis::GffChanges(ReadGffCopy(files, a), ReadGffCopy(files, b));
      } else {
        continue;
      }
    } catch (const std::exception& error) {
      found.Error = error.what();
    }
    deep.emplace(i, std::move(found));
  }
  return deep;
}

void PrintJson(const analysis::TStack& stack, const analysis::TPackDiff& diff, const TTypeTable& types,
               const std::map<std::size_t, TDeep>& deep) {
  using analysis::TCopy;
  TJsonWriter json;
  json.BeginObject()
      .Member("a", Utf8Of(stack.Packs()[0].Path))
      .Member("b", Utf8Of(stack.Packs()[1].Path))
      .Member("description_differs", diff.DescriptionDiffers);
  auto only = [&](const char* key, std::uint32_t pack, const std::vector<std::uint32_t>& indices) {
    json.Key(key).BeginArray();
    for (std::uint32_t index : indices) {
      const TPackEntry& entry = stack.Entry(TCopy{pack, index});
      ResourceMembers(json.BeginObject(), entry, types).Member("size", entry.ResourceSize).Member("index", index).End();
    }
    json.End();
  };
  only("only_a", 0, diff.OnlyA);
  only("only_b", 1, diff.OnlyB);
  json.Key("changed").BeginArray();
  for (std::size_t i = 0; i < diff.Changed.size(); ++i) {
    const analysis::TPackDiff::TPair& pair = diff.Changed[i];
    const TPackEntry& a = stack.Entry(TCopy{0, pair.A});
    ResourceMembers(json.BeginObject(), a, types)
        .Member("size_a", a.ResourceSize)
        .Member("size_b", stack.Entry(TCopy{1, pair.B}).ResourceSize)
        .Member("index_a", pair.A)
        .Member("index_b", pair.B);
    if (const auto found = deep.find(i); found != deep.end()) {
      if (!found->second.Error.empty()) {
        json.Member("deep_error", found->second.Error);
      } else {
        json.Key("deep").BeginArray();
        for (const analysis::TDeepChange& change : found->second.Changes)
          json.BeginObject().Member("path", change.Path).Member("change", change.What).End();
        json.End();
      }
    }
    json.End();
  }
  json.End().Key("same").BeginArray();
  for (const analysis::TPackDiff::TPair& pair : diff.Same) {
    const TPackEntry& a = stack.Entry(TCopy{0, pair.A});
    ResourceMembers(json.BeginObject(), a, types)
        .Member("size", a.ResourceSize)
        .Member("index_a", pair.A)
        .Member("index_b", pair.B)
        .End();
  }
  json.End().End().Finish();
}

void PrintText(const analysis::TStack& stack, const analysis::TPackDiff& diff, const TTypeTable& types,
               const std::map<std::size_t, TDeep>& deep) {
  using analysis::TCopy;
  std::string text;
  if (diff.DescriptionDiffers) text += "description differs\n";
  auto line = [&](const std::string& body) {
    text += VisibleText(body);
    text += '\n';
  };
  // Only-in-A and changed lines interleave in A's order.
  std::size_t onlyA = 0, changed = 0;
  while (onlyA < diff.OnlyA.size() || changed < diff.Changed.size()) {
    if (changed == diff.Changed.size() || (onlyA < diff.OnlyA.size() && diff.OnlyA[onlyA] < diff.Changed[changed].A)) {
      const TCopy copy{0, diff.OnlyA[onlyA++]};
      line("- " + analysis::ListedName(stack, copy, types) + " (" + std::to_string(stack.Entry(copy).ResourceSize) +
           ")");
    } else {
      const analysis::TPackDiff::TPair& pair = diff.Changed[changed];
      line("~ " + analysis::ListedName(stack, {0, pair.A}, types) + " (" +
           std::to_string(stack.Entry({0, pair.A}).ResourceSize) + " -> " +
           std::to_string(stack.Entry({1, pair.B}).ResourceSize) + ")");
      if (const auto found = deep.find(changed); found != deep.end()) {
        if (!found->second.Error.empty()) line("  (not compared inside: " + found->second.Error + ")");
        for (const analysis::TDeepChange& change : found->second.Changes) line("  " + change.Line());
      }
      ++changed;
    }
  }
  for (std::uint32_t index : diff.OnlyB)
    line("+ " + analysis::ListedName(stack, {1, index}, types) + " (" +
         std::to_string(stack.Entry({1, index}).ResourceSize) + ")");
  Print(text);
}

int DiffTwo(const TParsedArgs& args) {
  const analysis::TStack stack = ReadStack(args.Positional);
  const TTypeTable& types = TypesOf(args);
  analysis::TStackFiles files(stack);
  const analysis::TPackDiff diff = *analysis::DiffPacks(files);
  for (const analysis::TPackDiff::TRepeat& repeat : diff.Repeated) {
    const std::string path = Utf8Of(stack.Packs()[repeat.Pack].Path);
    WriteOut(stderr,
                 VisibleText(std::string(kProgramName) + ": \"" +
                             analysis::ListedName(stack, {repeat.Pack, repeat.First}, types) + "\" is in \"" + path +
                             "\" " + std::to_string(repeat.Count) + " times: its first occurrence (resource " +
                             std::to_string(repeat.First) + ") is compared") +
                     "\n");
  }
  const std::map<std::size_t, TDeep> deep = args.Has("deep") ? DeepChanges(files, diff) : std::map<std::size_t, TDeep>();
  if (args.Has("json"))
    PrintJson(stack, diff, types, deep);
  else
    PrintText(stack, diff, types, deep);
  return diff.Differs() ? kExitFound : kExitNothingFound;
}

int RunDiff(const TParsedArgs& args) { return RunPredicate(args, DiffTwo); }

}  // namespace

const TCommand kDiffCommand{
    .Name = "diff",
    .Synopsis = "diff A B [--deep] [--json]",
    .Summary = "show what differs between the packs A and B",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"A", "B"},
    .OptionalPositionals = 0,
    .Run = RunDiff,
};

}  // namespace tarnwick::cli
