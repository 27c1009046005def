// tarnwick-cli create: a new pack from loose files and folders, judged by the editor's injection
// rules, the same bytes from the same inputs; checked instead of written, written only when it would
// differ, or rebuilt whenever the sources change.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/HAKFile.h"
#include "archive/PackSources.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/Watch.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {
    kDescriptionOption, kDescriptionFileOption, {"force"}, kTypeOption,
    kFormatOption,      kCompressOption,        {"sort"},  {"strict"},
    {"follow-links"},   {"build-date", true},   {"check"}, {"if-changed"},
    {"watch"},
};

const std::string kHelp =
    "Usage: tarnwick-cli create OUT (FILE | DIR)... [--description TEXT | --description-file FILE]\n"
    "           [--type hak|erf|mod|sav] [--format v1|e1|v1.1] [--compress none|zstd]\n"
    "           [--sort] [--strict] [--follow-links] [--build-date YYYY-DDD | --build-date now]\n"
    "           [--force | --check | --if-changed | --watch]\n"
    "\n"
    "Writes a new pack OUT that holds the loose files FILE, and every file below each folder DIR,\n"
    "as resources. Files named one by one go in the order given; the files of a folder go in one\n"
    "canonical order, by name with ASCII letter case ignored, then by type number, whatever order\n"
    "the folder lists them in. The same inputs give the same bytes: nothing written depends on the\n"
    "time, the machine or the order of a listing (the build date is 0 unless --build-date gives one).\n"
    "\n"
    "Each file is judged as the editor's Inject judges it: its name without the extension must be\n"
    "1 to 16 characters long and its extension a known resource type, or a type number from 1 to\n"
    "65535 as extract names the types the table does not know (x.2024). No two files may give the\n"
    "same name and type: such a clash is refused naming both paths. A refused or missing file\n"
    "refuses the whole command: nothing is written. Below a folder, hidden files and folders (a\n"
    "name beginning with \".\"), links, files that are not regular files and files of an unknown\n"
    "type are left out and counted in one line on standard error. A name with characters outside\n"
    "ASCII is stored as windows-1252 with a warning: some readers refuse such a pack.\n"
    "\n"
    "The pack is written beside OUT under a hidden name and appears at OUT only when complete; a\n"
    "file or link already at OUT (with --force) is replaced, a link never followed.\n"
    "\n"
    "Options:\n"
    "  --description TEXT       the pack's description (UTF-8, stored as windows-1252)\n"
    "  --description-file FILE  the pack's description: FILE's bytes as they are\n"
    "                           (without either, the description is empty; CRs are removed)\n"
    "  --sort                   every resource in the canonical order, the files named one by one too\n"
    "  --strict                 refuse, instead of leaving out, what a folder holds that is not taken,\n"
    "                           and refuse names with characters outside ASCII\n"
    "  --follow-links           follow links below the folders instead of leaving them out (each\n"
    "                           real folder once: other ways to it are left out and counted)\n"
    "  --build-date YYYY-DDD    store that build date (year, day of the year from 001); \"now\": today's\n"
    "                           (UTC). Without it the build year and day are 0\n"
    "  --force                  replace OUT when it exists\n"
    "  --type TYPE              the pack's FileType: hak, erf, mod or sav (without it, from OUT's\n"
    "                           extension: .erf ERF, .mod and .nwm MOD, .sav SAV, anything else HAK)\n"
    "  --format VERSION         v1 (V1.0, the default), e1 (E1.0: a SHA-1 for every resource, which\n"
    "                           may be compressed) or v1.1 (names of up to 32 characters)\n"
    "  --compress METHOD        with --format e1: none (the default) or zstd\n"
    "  --check                  write nothing: exit 0 when OUT holds exactly the pack these inputs\n"
    "                           give, 1 when it differs (the first difference is told), 2 when the\n"
    "                           inputs or OUT cannot be read, or for a usage error\n"
    "  --if-changed             write OUT (replacing it) only when it would differ, so that its time\n"
    "                           stamp changes only with its bytes\n"
    "  --watch                  after the first build, build again (as --if-changed) whenever a file\n"
    "                           below a folder DIR changes, changes within half a second together,\n"
    "                           with a line for each build, until interrupted; a DIR renamed away\n"
    "                           or removed is watched again once made again\n"
    + std::string(kExtendedTypesHelp) +
    "              and judge the extensions of files by it (ssf, png ...; never hak)\n" +
    "  -h, --help               show this help\n"
    "\n"
    "Exit status: 0 written (with --check: the same); 1 refused or failed, told on standard error\n"
    "(with --check: OUT differs); 2 usage error (with --check: also a failure to check).\n";

// The build date fields as stored: years since 1900, days since the first of January.
struct TBuildDate {
  std::uint32_t Year = 0, Day = 0;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<TBuildDate> BuildDateOption(const TParsedArgs& args) {
  const std::optional<std::string> value = args.Value("build-date");
  if (!value) return std::nullopt;
  if (*value == "now") {
    // Today in UTC: years since 1900 and the day of the year from 0, as struct tm counts them.
    using namespace std::chrono;
    const sys_days today = floor<days>(system_clock::now());
    const year thisYear = year_month_day(today).year();
    const auto dayOfYear = (today - sys_days(thisYear / January / 1)).count();
    return TBuildDate{static_cast<std::uint32_t>(static_cast<int>(thisYear) - 1900),
                      static_cast<std::uint32_t>(dayOfYear)};
  }
  const auto digits = [&](std::size_t from, std::size_t count) {
    return std::all_of(value->begin() + static_cast<std::ptrdiff_t>(from),
                       value->begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (value->size() == 8 && (*value)[4] == '-' && digits(0, 4) && digits(5, 3)) {
    const int year = std::stoi(value->substr(0, 4));
    const int day = std::stoi(value->substr(5, 3));
    if (year >= 1900 && day >= 1 && day <= (IsLeap(year) ? 366 : 365))
      return TBuildDate{static_cast<std::uint32_t>(year - 1900), static_cast<std::uint32_t>(day - 1)};
  }
  throw TUsageError(
      "--build-date takes YYYY-DDD (a year from 1900, a day of that year from 001) or now, not \"" + *value + "\"",
      "create");
}

// What one build is made of; read again for each build of --watch.
struct TRequest {
  std::string Out;
  std::vector<std::string> Inputs;
  std::string Description;
  std::optional<TBuildDate> BuildDate;
  TWriteFormat Format;
  archive::TSourceRules Rules;
};

struct TPlanned {
  bool Refused = false;
  std::vector<TOutputResource> Resources;
};

// The resources the inputs give, after telling what was refused or left out.
TPlanned Plan(const TRequest& request, TCliPrompter& prompter) {
  archive::TPackSources sources = archive::CollectSources(request.Inputs, request.Rules, prompter);
  if (sources.LeftOut.Total() > 0 && !request.Rules.Strict) PrintMessage(archive::LeftOutLine(sources.LeftOut));
  TPlanned planned;
  planned.Refused = sources.Refused;
  planned.Resources = std::move(sources.Resources);
  return planned;
}

void Write(TOutputFile& out, const TRequest& request, const TPlanned& planned, const TProgress& progress) {
  WritePack(out, request.Format, request.Description, planned.Resources, progress);
  if (!request.BuildDate) return;
  unsigned char fields[8];
  for (int i = 0; i < 4; ++i) {
    fields[i] = static_cast<unsigned char>(request.BuildDate->Year >> (8 * i));
    fields[4 + i] = static_cast<unsigned char>(request.BuildDate->Day >> (8 * i));
  }
  out.PatchAt(kOffBuildYear, fields);
}

std::string ResourceName(const TResRef& resRef, std::uint32_t type, const TTypeTable& types) {
  return "\"" + ShownFileName(resRef, type, types) + "\"";
}

// The first difference between the pack at OUT and the one the inputs give, as the user is told it;
// nothing when OUT holds exactly those bytes. Reads OUT's lists, then the bytes of both once.
std::optional<std::string> Difference(const TRequest& request, const TPlanned& planned) {
  const std::string out = "\"" + request.Out + "\"";
  const std::filesystem::path outPath = PathFromUtf8(request.Out);
  if (!LookUp(outPath)) return out + " does not exist";
  const TPackRead read = ReadPack(outPath);
  if (read.Refused()) return out + " is not a pack that can be read: " + read.Reason();
  const TTypeTable& types = request.Rules.Types;
  const std::vector<TPackEntry>& there = read.Value.Entries;
  const auto key = [](const TResRef& resRef, std::uint32_t type) {
    return ToUpperAscii(NameFromResRef(resRef)) + '\0' + std::to_string(type);
  };
  std::unordered_map<std::string, std::size_t> inPack;
  inPack.reserve(there.size());
  for (std::size_t i = 0; i < there.size(); ++i) inPack.emplace(key(there[i].ResRef, there[i].ResType), i);
  std::unordered_map<std::string, std::size_t> planned_;
  planned_.reserve(planned.Resources.size());
  for (std::size_t i = 0; i < planned.Resources.size(); ++i)
    planned_.emplace(key(planned.Resources[i].ResRef, planned.Resources[i].ResType), i);
  for (const TOutputResource& resource : planned.Resources)
    if (!inPack.count(key(resource.ResRef, resource.ResType)))
      return "added " + ResourceName(resource.ResRef, resource.ResType, types);
  for (const TPackEntry& entry : there)
    if (!planned_.count(key(entry.ResRef, entry.ResType)))
      return "removed " + ResourceName(entry.ResRef, entry.ResType, types);
  for (std::size_t i = 0; i < there.size(); ++i) {
    const TOutputResource& resource = planned.Resources[i];
    if (key(there[i].ResRef, there[i].ResType) != key(resource.ResRef, resource.ResType))
      return "only the order differs: resource " + std::to_string(i) + " is " +
             ResourceName(resource.ResRef, resource.ResType, types) + ", not " +
             ResourceName(there[i].ResRef, there[i].ResType, types);
  }
  for (std::size_t i = 0; i < there.size(); ++i)
    if (there[i].ResourceSize != planned.Resources[i].Size)
      return "changed " + ResourceName(there[i].ResRef, there[i].ResType, types) + " (" +
             std::to_string(there[i].ResourceSize) + " -> " + std::to_string(planned.Resources[i].Size) + " bytes)";

  // Names, order and sizes agree: the writer, run into a comparing output, finds any other byte.
  const TInputFile existing(outPath, read.Value.Stamp);
  TOutputFile comparing(existing);
  Write(comparing, request, planned, {});
  const std::optional<std::uint64_t> first = comparing.FirstDifference();
  if (!first) return std::nullopt;
  for (const TPackEntry& entry : there)
    if (*first >= entry.OffsetToResource && *first < std::uint64_t{entry.OffsetToResource} + entry.ResourceSize)
      return "changed " + ResourceName(entry.ResRef, entry.ResType, types);
  if (*first >= kOffBuildYear && *first < kOffBuildDay + kFieldSize) return "the build date differs";
  if (*first >= kHeaderSize && read.Value.StoredDescription != RemoveCRs(request.Description))
    return "the description differs";
  return "the header or the lists differ at byte " + std::to_string(*first);
}

enum class TBuilt { Written, Unchanged, Refused };

// One build: plan, then (when asked only to write a changed pack) compare, then write.
TBuilt Build(const TRequest& request, bool ifChanged, std::size_t* count = nullptr) {
  TCliPrompter prompter;
  const TPlanned planned = Plan(request, prompter);
  if (planned.Refused) {
    PrintMessage("Nothing was written.");
    return TBuilt::Refused;
  }
  if (count) *count = planned.Resources.size();
  if (ifChanged && !Difference(request, planned)) return TBuilt::Unchanged;
  // Written as the combine writes: beside OUT, so a directory that cannot take it is told at once and
  // nothing is left elsewhere.
  TProgressLine progress("create");
  TReplacingOutput output(PathFromUtf8(request.Out));
  Write(output.File(), request, planned, progress.Watcher());
  output.Commit();
  return TBuilt::Written;
}

int Check(const TRequest& request) {
  try {
    TCliPrompter prompter;
    const TPlanned planned = Plan(request, prompter);
    if (planned.Refused) {
      PrintMessage("Nothing was checked.");
      return kExitUsage;
    }
    const std::optional<std::string> difference = Difference(request, planned);
    if (!difference) return kExitOk;
    PrintMessage(request.Out + " differs: " + *difference);
    return kExitFailed;
  } catch (const std::exception& failure) {
    PrintMessage(failure.what());
    return kExitUsage;
  }
}

int WatchAndBuild(const TRequest& request);

int RunCreate(const TParsedArgs& args) {
  TRequest request;
  request.Out = args.Positional[0];
  request.Inputs.assign(args.Positional.begin() + 1, args.Positional.end());
  const bool check = args.Has("check"), ifChanged = args.Has("if-changed"), watch = args.Has("watch");
  if (static_cast<int>(check) + static_cast<int>(ifChanged) + static_cast<int>(watch) +
          static_cast<int>(args.Has("force")) >
      1)
    throw TUsageError("give at most one of --force, --check, --if-changed and --watch", "create");
  request.Description = DescriptionOption(args, "create").value_or(std::string());
  request.BuildDate = BuildDateOption(args);
  request.Format = OutputFormatOf(args, request.Out, "create", true);
  request.Rules.Format = request.Format.Format;
  request.Rules.Types = TypesOf(args);
  request.Rules.Sort = args.Has("sort");
  request.Rules.Strict = args.Has("strict");
  request.Rules.FollowLinks = args.Has("follow-links");
  request.Rules.Inject.NumberedTypes = true;
  request.Rules.Inject.ReadAsFound = true;
  request.Rules.Inject.NonAscii =
      request.Rules.Strict ? archive::TInjectRules::TNonAscii::Refused : archive::TInjectRules::TNonAscii::Warned;

  if (check) return Check(request);
  if (!ifChanged && !watch) RefuseExistingOutput(request.Out, args.Has("force"));
  if (!watch) {
    const TBuilt built = Build(request, ifChanged);
    if (built == TBuilt::Unchanged) PrintMessage(request.Out + " is up to date: nothing was written.");
    return built == TBuilt::Refused ? kExitFailed : kExitOk;
  }
  return WatchAndBuild(request);
}

// Changes that come less than this apart are built together; a stream of them that never pauses is
// built at least this often.
constexpr int kTogetherMs = 500;
constexpr auto kLongestWait = std::chrono::seconds(5);

// One build of --watch, told in one line; a build that fails is told and waits for the next change.
void WatchedBuild(const TRequest& request) {
  try {
    std::size_t count = 0;
    switch (Build(request, true, &count)) {
      case TBuilt::Written:
        PrintMessage("create: wrote " + request.Out + " (" + std::to_string(count) + " resources)");
        break;
      case TBuilt::Unchanged:
        PrintMessage("create: " + request.Out + " is up to date");
        break;
      case TBuilt::Refused:
        PrintMessage("create: waiting for the next change");
        break;
    }
  } catch (const std::exception& failure) {
    PrintMessage(failure.what());
    PrintMessage("create: nothing was written; waiting for the next change");
  }
}

int WatchAndBuild(const TRequest& request) {
  // The folders are watched with what is below them; the folder of a file named one by one only
  // for that file.
  std::vector<TDirectoryWatcher::TRoot> roots;
  std::vector<std::filesystem::path> named;
  for (const std::filesystem::path& input : PathsOf(request.Inputs)) {
    const std::optional<TFileInfo> info = LookUp(input);
    if (info && info->Kind == TFileKind::Directory) {
      roots.push_back({input, true});
    } else {
      const std::filesystem::path parent = input.parent_path();
      roots.push_back({parent.empty() ? "." : parent, false});
      named.push_back(std::filesystem::weakly_canonical(input));
    }
  }
  const std::filesystem::path out = std::filesystem::weakly_canonical(PathFromUtf8(request.Out));
  // What the builds write (OUT and its hidden scratch file) and hidden files are no change.
  const auto relevant = [&](const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!name.empty() && name[0] == '.') return false;
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (canonical == out) return false;
    // With error codes throughout: a folder removed while this runs is no failure of the watch.
    for (const TDirectoryWatcher::TRoot& root : roots) {
      if (!root.Recursive) continue;
      const std::filesystem::path base = std::filesystem::weakly_canonical(root.Directory, error);
      if (error) continue;
      const std::filesystem::path below = std::filesystem::relative(canonical, base, error);
      if (!error && !below.empty() && !below.string().starts_with("..")) return true;
    }
    return std::find(named.begin(), named.end(), canonical) != named.end();
  };

  TDirectoryWatcher watcher(roots);
  WatchedBuild(request);
  for (;;) {
    if (watcher.Wait(-1, relevant) == TDirectoryWatcher::TWaited::Interrupted) return kExitOk;
    const auto first = std::chrono::steady_clock::now();
    for (TDirectoryWatcher::TWaited waited;
         (waited = watcher.Wait(kTogetherMs, relevant)) != TDirectoryWatcher::TWaited::TimedOut;) {
      if (waited == TDirectoryWatcher::TWaited::Interrupted) return kExitOk;
      if (std::chrono::steady_clock::now() - first > kLongestWait) break;
    }
    WatchedBuild(request);
  }
}

}  // namespace

const TCommand kCreateCommand{
    .Name = "create",
    .Synopsis = "create OUT (FILE | DIR)... [OPTIONS]",
    .Summary = "write a new pack OUT from loose files and folders",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"OUT", "FILE"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunCreate,
};

}  // namespace tarnwick::cli
