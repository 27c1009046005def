// tarnwick-cli combine: a new pack from the resources of several packs, chosen by globs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/SameBytes.h"
#include "analysis/Stack.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "combine/CombineWriter.h"
#include "combine/Combiner.h"
#include "combine/Side.h"
#include "format/Text.h"
#include "merge/Plan.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {
    kDescriptionOption,
    kDescriptionFileOption,
    {"include", true, true},
    {"exclude", true, true},
    {"on-conflict", true},
    {"report"},
    {"force"},
    kTypeOption,
    kFormatOption,
    kCompressOption,
    {"keep-damaged"},
};

const std::string kHelp =
    "Usage: tarnwick-cli combine OUT PACK PACK [PACK ...] [--description TEXT | --description-file FILE]\n"
    "           [--include GLOB]... [--exclude GLOB]... [--on-conflict error|first|last [--report]]\n"
    "           [--force] [--type hak|erf|mod|sav] [--format v1|e1] [--compress none|zstd]\n"
    "           [--keep-damaged]\n"
    "\n"
    "Writes a new pack OUT from the resources of the given packs (of any type and version): the first pack's resources "
    "in\n"
    "key-list order, then the next pack's, and so on. A resource is kept when its NAME.EXT matches\n"
    "some --include glob (every resource when none is given) and no --exclude glob. In a glob \"*\"\n"
    "stands for any run of characters and \"?\" for one character; every other character stands for\n"
    "itself, and letter case is ignored.\n"
    "\n"
    "OUT is written in the layout of the desktop Combine and appears only when it is complete.\n"
    "\n"
    "Options:\n"
    "  --description TEXT       the new pack's description (UTF-8, stored as windows-1252)\n"
    "  --description-file FILE  the new pack's description: FILE's bytes as they are\n"
    "                           (without either, the description is empty; CRs are removed)\n"
    "  --include GLOB           keep only resources whose NAME.EXT matches (may be repeated)\n"
    "  --exclude GLOB           drop resources whose NAME.EXT matches (may be repeated)\n"
    "  --on-conflict MODE       two kept resources with the same NAME.EXT (letter case ignored):\n"
    "                           error  refuse, write nothing (the default)\n"
    "                           first  keep the earliest, drop the later ones\n"
    "                           last   keep the latest, at its own place, drop the earlier ones\n"
    "  --report                 with --on-conflict first or last: once OUT is written, print a line\n"
    "                           for every resource dropped, and whether its bytes are the kept one's:\n"
    "                           dropped NAME.EXT from PACK (kept PACK's copy, identical|differs)\n"
    "  --force                  replace OUT when it exists\n"
    "  --type TYPE              OUT's FileType: hak, erf, mod or sav (without it, from OUT's\n"
    "                           extension: .erf ERF, .mod and .nwm MOD, .sav SAV, anything else HAK)\n"
    "  --format VERSION         v1 (V1.0, the default) or e1 (E1.0); compressed resources are\n"
    "                           copied as stored into e1 and decompressed into v1\n"
    "  --compress METHOD        with --format e1: none (the default) or zstd, for the resources that\n"
    "                           come uncompressed from packs other than E1.0 ones\n"
    "  --keep-damaged           with --format e1: copy as stored a resource of an E1.0 pack whose\n"
    "                           bytes are not what its stored SHA-1 says (or that does not decode),\n"
    "                           and tell it on standard error; without it such a resource refuses\n"
    "                           the combine (nothing written)\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help               show this help\n"
    "\n"
    "OUT may not be one of the packs, under any path. A PACK that another program rewrites while\n"
    "the combine runs is not read at its old places: nothing is written.\n"
    "Exit status: 0 written; 1 refused or failed (nothing written); 2 usage error.\n";

enum class TOnConflict { Error, First, Last };

TOnConflict ParseOnConflict(const std::optional<std::string>& value) {
  if (!value || *value == "error") return TOnConflict::Error;
  if (*value == "first") return TOnConflict::First;
  if (*value == "last") return TOnConflict::Last;
  throw TUsageError("--on-conflict takes error, first or last, not \"" + *value + "\"", "combine");
}

std::vector<TNamePattern> Patterns(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

bool AnyMatches(const std::vector<TNamePattern>& patterns, std::string_view upperName) {
  for (const TNamePattern& pattern : patterns)
    if (pattern.Matches(upperName)) return true;
  return false;
}

// The conflict refusal, naming both resources and their packs.
std::string ConflictMessage(const TOutputResource& a, const TOutputResource& b, const TTypeTable& types) {
  auto named = [&](const TOutputResource& resource) {
    std::string text(1, '"');
    text += ShownFileName(resource.ResRef, resource.ResType, types);
    text += "\" in \"";
    text += resource.Source.string();
    text += '"';
    return VisibleText(text);
  };
  return std::string(combine::kSameNameTicked) + "\n" + named(a) + "\n" + named(b);
}

// The report's lines, one per copy the plan drops, in the packs' order, with the bytes of each
// compared to the kept copy's.
std::string DropReport(const analysis::TStack& stack, const merge::TMergePlan& plan, const TTypeTable& types) {
  struct TDropped {
    analysis::TCopy Copy, Kept;
  };
  std::vector<TDropped> dropped;
  for (std::size_t key = 0; key < stack.KeyCount(); ++key) {
    if (plan.Chosen[key] == merge::TMergePlan::kExcluded) continue;
    const std::span<const analysis::TCopy> copies = stack.Copies(key);
    for (std::size_t i = 0; i < copies.size(); ++i)
      if (i != plan.Chosen[key]) dropped.push_back({copies[i], copies[plan.Chosen[key]]});
  }
  std::sort(dropped.begin(), dropped.end(), [](const TDropped& a, const TDropped& b) {
    return std::tie(a.Copy.Pack, a.Copy.Index) < std::tie(b.Copy.Pack, b.Copy.Index);
  });
  analysis::TStackFiles files(stack);
  std::string report;
  for (const TDropped& drop : dropped) {
    const bool same = (*analysis::SameBytes(files, drop.Kept, std::span(&drop.Copy, 1)))[0];
    report +=
        VisibleText("dropped " + analysis::ListedName(stack, drop.Copy, types) + " from " +
                    Utf8Of(stack.Packs()[drop.Copy.Pack].Path) + " (kept " +
                    Utf8Of(stack.Packs()[drop.Kept.Pack].Path) + "'s copy, " + (same ? "identical" : "differs") + ")");
    report += '\n';
  }
  return report;
}

// Into E1.0, a resource copied as stored keeps the digest its source claims: one whose bytes do
// not have it refuses the combine, or with `keep` is copied all the same. Gives the lines that
// tell what was kept so.
std::string CheckDamaged(const TWriteFormat& format, std::span<const TOutputResource> resources,
                         const TTypeTable& types, bool keep) {
  const std::vector<combine::TDamagedResource> damaged = combine::DamagedStoredResources(format, resources);
  if (damaged.empty()) return {};
  auto named = [&](const combine::TDamagedResource& bad) {
    const TOutputResource& resource = resources[bad.Index];
    return VisibleText("\"" + ShownFileName(resource.ResRef, resource.ResType, types) + "\" in \"" +
                       resource.Source.string() + "\": " + bad.Reason);
  };
  if (!keep)
    throw TFailure("Not written: " + named(damaged.front()) +
                   (damaged.size() > 1 ? " (and " + std::to_string(damaged.size() - 1) + " more)" : "") +
                   "; --keep-damaged copies such resources as they are");
  std::string text;
  for (const combine::TDamagedResource& bad : damaged)
    text += (text.empty() ? "" : "\n") + ("kept damaged " + named(bad));
  return text;
}

int RunCombine(const TParsedArgs& args) {
  const std::string& out = args.Positional[0];
  const std::vector<std::filesystem::path> packPaths = PathsOf(std::span(args.Positional).subspan(1));
  const TOnConflict mode = ParseOnConflict(args.Value("on-conflict"));
  const bool report = args.Has("report");
  if (args.Has("keep-damaged") && args.Value("format") != "e1")
    throw TUsageError("--keep-damaged needs --format e1", "combine");
  if (report && mode == TOnConflict::Error) throw TUsageError("--report needs --on-conflict first or last", "combine");
  const std::vector<TNamePattern> includes = Patterns(args.Values("include"));
  const std::vector<TNamePattern> excludes = Patterns(args.Values("exclude"));
  auto kept = [&](std::string_view upperName) {
    return (includes.empty() || AnyMatches(includes, upperName)) && !AnyMatches(excludes, upperName);
  };

  const std::string description = DescriptionOption(args, "combine").value_or(std::string());
  const TWriteFormat format = OutputFormatOf(args, out, "combine", false);
  if (IsSourceOf(PathFromUtf8(out), packPaths)) throw TFailure(combine::kMayNotOverwrite);
  RefuseExistingOutput(out, args.Has("force"));
  const TTypeTable& types = TypesOf(args);

  // Every pack is read before anything is written, and each is copied from only as the version read.
  std::vector<analysis::TStackPack> packs;
  packs.reserve(packPaths.size());
  for (std::size_t i = 1; i < args.Positional.size(); ++i)
    packs.push_back({packPaths[i - 1], ReadPackOrFail(args.Positional[i])});

  if (mode == TOnConflict::Error) {
    // The resources are taken straight from the entries read; the packs' entries go before the
    // names are compared and the pack is written.
    std::size_t count = 0;
    for (const analysis::TStackPack& pack : packs) count += pack.Contents.Entries.size();
    std::vector<TOutputResource> resources;
    resources.reserve(count);
    for (const analysis::TStackPack& pack : packs) {
      const TSourcePath source(pack.Path, pack.Contents.Stamp);
      for (const TPackEntry& entry : pack.Contents.Entries)
        if (kept(ToUpperAscii(ResourceFileName(entry.ResRef, entry.ResType, types))))
          resources.push_back(
              {entry.ResRef, entry.ResType, source, entry.OffsetToResource, entry.ResourceSize, entry.Stored});
    }
    std::vector<analysis::TStackPack>().swap(packs);
    if (auto duplicate = combine::FindDuplicate(resources, types))
      throw TFailure(ConflictMessage(resources[duplicate->first], resources[duplicate->second], types));
    const std::string damaged = CheckDamaged(format, resources, types, args.Has("keep-damaged"));
    TProgressLine progress("combine");
    combine::WriteCombinedPack(PathFromUtf8(out), format, description, resources, progress.Watcher());
    if (!damaged.empty()) PrintMessage(damaged);
    return kExitOk;
  }

  // The stack's keys are the file names compared, letter case ignored: one (name, type) is one
  // NAME.EXT. The copy that the mode keeps stands at its own place; a key left out by the patterns
  // is excluded, and every copy of a key has the key's name.
  const analysis::TStack stack(std::move(packs));
  merge::TMergePlan plan = mode == TOnConflict::First ? merge::WinnersPlan(stack) : merge::LastCopiesPlan(stack);
  for (std::size_t key = 0; key < stack.KeyCount(); ++key) {
    const TPackEntry& entry = stack.Entry(stack.Copies(key).front());
    if (!kept(ToUpperAscii(ResourceFileName(entry.ResRef, entry.ResType, types))))
      plan.Chosen[key] = merge::TMergePlan::kExcluded;
  }
  // Compared before writing, from the same versions of the packs that the writing copies from.
  const std::string dropReport = report ? DropReport(stack, plan, types) : std::string();
  const std::vector<TOutputResource> resources = merge::MergedResources(stack, plan);
  const std::string damaged = CheckDamaged(format, resources, types, args.Has("keep-damaged"));
  TProgressLine progress("combine");
  combine::WriteCombinedPack(PathFromUtf8(out), format, description, resources, progress.Watcher());
  if (!damaged.empty()) PrintMessage(damaged);
  Print(dropReport);
  return kExitOk;
}

}  // namespace

const TCommand kCombineCommand{
    .Name = "combine",
    .Synopsis = "combine OUT PACK PACK [PACK ...] [OPTIONS]",
    .Summary = "write a new pack OUT from the resources of the packs",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"OUT", "PACK", "PACK"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunCombine,
};

}  // namespace tarnwick::cli
