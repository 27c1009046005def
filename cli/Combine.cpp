// tarnwick-cli combine: a new pack from the resources of several packs, chosen by globs.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "combine/CombineWriter.h"
#include "combine/Combiner.h"
#include "cli/Commands.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "combine/Side.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {
    kDescriptionOption,          kDescriptionFileOption,       {"include", true, true},
    {"exclude", true, true},     {"on-conflict", true},         {"force"},
};

constexpr char kHelp[] =
    "Usage: tarnwick-cli combine OUT PACK PACK [PACK ...] [--description TEXT | --description-file FILE]\n"
    "           [--include GLOB]... [--exclude GLOB]... [--on-conflict error|first|last] [--force]\n"
    "\n"
    "Writes a new HAK pack OUT from the resources of the given packs: the first pack's resources in\n"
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
    "  --force                  replace OUT when it exists\n"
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

// A glob over single-byte file names, upper-cased once. "*" is any run, "?" one byte.
class TGlob {
 public:
  explicit TGlob(const std::string& utf8) {
    std::optional<std::string> stored = Utf8ToCp1252(utf8);
    // A character no pack name can hold: the glob matches nothing.
    matchesNothing_ = !stored;
    if (stored) pattern_ = ToUpperAscii(*stored);
  }

  // `upperName` is upper-cased. Greedy, going back only to the last "*": at most
  // pattern length x name length steps, never exponential.
  bool Matches(std::string_view upperName) const {
    if (matchesNothing_) return false;
    const std::string_view pattern = pattern_;
    std::size_t p = 0, s = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (s < upperName.size()) {
      if (p < pattern.size() && pattern[p] == '*') {
        star = p++;
        resume = s;
      } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upperName[s])) {
        ++p;
        ++s;
      } else if (star != std::string_view::npos) {
        p = star + 1;
        s = ++resume;
      } else {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
  }

 private:
  std::string pattern_;
  bool matchesNothing_ = false;
};

std::vector<TGlob> Globs(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

bool AnyMatches(const std::vector<TGlob>& globs, std::string_view upperName) {
  for (const TGlob& glob : globs)
    if (glob.Matches(upperName)) return true;
  return false;
}

// The conflict refusal, naming both resources and their packs.
std::string ConflictMessage(const combine::TCombineItem& a, const combine::TCombineItem& b) {
  auto named = [](const combine::TCombineItem& item) {
    std::string text(1, '"');
    text += Cp1252ToUtf8(item.Record->FileName);
    text += "\" in \"";
    text += item.Pack.string();
    text += '"';
    return VisibleText(text);
  };
  return std::string(combine::kSameNameTicked) + "\n" + named(a) + "\n" + named(b);
}

// Keeps, of the items that share an upper-cased file name, the first or the last one.
std::vector<combine::TCombineItem> KeepOnePerName(const std::vector<combine::TCombineItem>& items,
                                                  const std::vector<std::string>& upperNames, TOnConflict mode) {
  std::vector<combine::TCombineItem> kept;
  kept.reserve(items.size());
  if (mode == TOnConflict::First) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      if (seen.insert(upperNames[i]).second) kept.push_back(items[i]);
    return kept;
  }
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) last[upperNames[i]] = i;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (last[upperNames[i]] == i) kept.push_back(items[i]);
  return kept;
}

int RunCombine(const TParsedArgs& args) {
  const std::string& out = args.Positional[0];
  const std::vector<std::filesystem::path> packPaths(args.Positional.begin() + 1, args.Positional.end());
  const TOnConflict mode = ParseOnConflict(args.Value("on-conflict"));
  const std::vector<TGlob> includes = Globs(args.Values("include"));
  const std::vector<TGlob> excludes = Globs(args.Values("exclude"));

  const std::string description = DescriptionOption(args, "combine").value_or(std::string());
  if (combine::IsSourceOf(out, packPaths)) throw TFailure(combine::kMayNotOverwrite);
  RefuseExistingOutput(out, args.Has("force"));

  // Every pack is read before anything is written; the records live as long as the items, and
  // each pack's bytes are copied only from the version that was read.
  std::vector<std::vector<combine::tHAKFileRecord>> records;
  std::vector<TSourcePath> sources;
  records.reserve(packPaths.size());
  sources.reserve(packPaths.size());
  for (const std::filesystem::path& path : packPaths) {
    const TPackContents pack = ReadPackOrFail(path);
    records.push_back(combine::RecordsFrom(pack));
    sources.emplace_back(path, pack.Stamp);
  }

  std::vector<combine::TCombineItem> items;
  std::vector<std::string> upperNames;
  for (std::size_t p = 0; p < packPaths.size(); ++p) {
    for (const combine::tHAKFileRecord& record : records[p]) {
      std::string upper = ToUpperAscii(record.FileName);
      if (!includes.empty() && !AnyMatches(includes, upper)) continue;
      if (AnyMatches(excludes, upper)) continue;
      items.push_back({sources[p], &record});
      upperNames.push_back(std::move(upper));
    }
  }

  if (mode == TOnConflict::Error) {
    if (auto duplicate = combine::FindDuplicate(items))
      throw TFailure(ConflictMessage(items[duplicate->first], items[duplicate->second]));
  } else {
    items = KeepOnePerName(items, upperNames, mode);
  }

  TProgressLine progress("combine");
  combine::WriteCombinedPack(out, description, items, progress.Watcher());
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
