// tarnwick-cli verify: the findings about each of the packs.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "analysis/Stack.h"
#include "analysis/Verify.h"
#include "archive/KeyPack.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "cli/StackOptions.h"
#include "format/KeyBif.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/Process.h"

namespace tarnwick::cli {
namespace {

// Checks packs one after another and reports what is wrong with each, as text lines or one JSON
// object. VerifyPacks settles the list of paths, from the command line or from a module's stack,
// and gives each path a fresh TFindingPrinter. A base game key file goes through VerifyKey and
// everything else through analysis::VerifyPack; both push findings into the printer as they go,
// and Finish then closes the pack with a summary. The printers share one JSON writer, so each must
// leave it balanced before the next pack starts. What Finish returns, together with missing haks
// and file errors, decides the exit status.
constexpr TOptionSpec kOptions[] = {{"json"}, {"all"}, kModuleOption, kHakDirOption, kLimitMibOption};

// Built at run time, since the text from kExtendedTypesHelp is joined into the middle. The 100 in
// the text is written out by hand and not taken from kShownOfOneCode, so the two have to be
// changed together.
const std::string kHelp =
    "Usage: tarnwick-cli verify PACK... [--limit-mib N] [--json] [--all]\n"
    "       tarnwick-cli verify --module MOD [--hak-dir DIR]... [--limit-mib N] [--json] [--all]\n"
    "\n"
    "Checks each pack from its header and lists (never reading the resources' bytes, except an\n"
    "E1.0 pack's, each read once against its SHA-1) and prints one line per finding, then a line\n"
    "for the pack:\n"
    "  PATH: SEVERITY CODE: MESSAGE\n"
    "  PATH: ok (0 errors, 0 warnings, 1 note)\n"
    "\n"
    "Errors (the pack cannot be used):\n"
    "  not-a-pack            the file does not begin with a pack type of the family (HAK, ERF,\n"
    "                        MOD, SAV, NWM) and a version that is read (V1.0, E1.0, V1.1), or is\n"
    "                        an encrypted V1.1 pack\n"
    "  out-of-bounds         a list, a localized string or a resource runs past the end of the file\n"
    "  sha1-mismatch         E1.0: the stored SHA-1 is not that of the resource's uncompressed bytes\n"
    "  bad-compressed-data   E1.0: a compressed resource that does not decode to its declared size\n"
    "  too-large-to-check    E1.0: a resource not read, as it declares more than the pack can\n"
    "                        honestly hold (all its resources read give at most 64 times its size,\n"
    "                        and 4 MiB more)\n"
    "Warnings (the pack is read, but readers or the game trip over it):\n"
    "  duplicate-name        two resources with one name and type: the game and the editor see\n"
    "                        only one\n"
    "  unsafe-name           a name that cannot be extracted: empty, \".\", \"..\", holding \"/\", \"\\\"\n"
    "                        or a control byte\n"
    "  non-ascii-name        a name with bytes outside ASCII: some readers refuse the whole pack\n"
    "  windows-reserved-name a name Windows cannot hold: con, prn, aux, nul, com1-com9, lpt1-lpt9,\n"
    "                        conin$, conout$ (with any extension), or one ending in a dot or space\n"
    "  overlap               two resources share bytes, or one lies over the header or the lists\n"
    "  unknown-type          a type that the type table does not know\n"
    "  over-2gib             a pack of 2 GiB or more: readers that take offsets as signed 32-bit\n"
    "                        numbers fail on it\n"
    "  over-content-server-limit\n"
    "                        a resource over 15 MiB (see --limit-mib), which the game's content\n"
    "                        server refuses to hand out by default\n"
    "Notes:\n"
    "  unused-bytes          bytes that no block and no resource covers\n"
    "  zero-size             a resource without bytes\n"
    "  string-size-mismatch  LocalizedStringSize is not the size of the localized strings (the\n"
    "                        desktop program wrote 0 before)\n"
    "A key file of the base game is checked with its BIFs: not-a-pack or out-of-bounds when they do\n"
    "not hold together, then its entries' names and types as a pack's.\n"
    "A pack is ok when it has no error and no warning. Of the findings of one code in one pack the\n"
    "first 100 are printed, then one line with the count of the rest:\n"
    "  PATH: 250 more overlap findings (--all prints every one)\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON object instead:\n"
    "              {\"packs\": [{\"path\", \"findings\": [{\"severity\", \"code\", \"message\",\n"
    "              \"resources\": [indices]}], \"more\": {CODE: count}, \"ok\"}]}\n"
    "              (\"more\" only when findings were left out)\n"
    "  --all       print every finding, not only the first 100 of each code\n"
    "  --module MOD\n"
    "              check the module pack MOD and every hak its module.ifo lists, found as\n"
    "              conflicts --module finds them; a hak or talk table not found is told on\n"
    "              standard error (missing hak \"NAME\") and makes the exit status 1\n"
    "  --hak-dir DIR\n"
    "              look for the haks in DIR and DIR/hak (may be given more than once)\n"
    "  --limit-mib N\n"
    "              the content server's limit in MiB (default 15)\n"
    + std::string(kExtendedTypesHelp) +
    "              with it, only a type that table lacks is an unknown-type\n" +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 every pack is ok; 1 some pack is not, or changed on disk while it was checked\n"
    "(told on standard error), or a hak or talk table of the module is missing; 2 usage error, or\n"
    "a PACK that cannot be\n"
    "read (told on standard error; the other packs are still checked).\n";

// Adds a plain "s" for every count but 1, zero included: "0 errors", "1 note", "2 warnings". It
// suits only words whose plural is formed that way.
std::string Counted(std::size_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Of the findings of one code in one pack, this many are printed unless --all is given.
constexpr std::size_t kShownOfOneCode = 100;

// Prints the findings of one pack as they are found, in text or JSON, keeping only counts: the
// first kShownOfOneCode of each code (every one with `all`), then the count of the rest.
class TFindingPrinter {
 public:
  // A null `json` selects text output. The path is kept by reference and the writer as a plain
  // pointer, so both must outlive the printer.
  TFindingPrinter(const std::string& path, TJsonWriter* json, bool all) : path_(path), json_(json), all_(all) {}

  // Takes one finding, in the order the check makes them. Counting comes before the decision to
  // print, so findings that are held back still reach the summary and the result of Finish.
  void operator()(const analysis::TFinding& finding) {
    Begin();
    // Severity is used as an index: Finish reads slot 0 as errors, 1 as warnings and 2 as notes,
    // so the enum's values must keep that order.
    ++counts_[static_cast<int>(finding.Severity)];
    // Notes leave the pack ok; one error or warning is enough to turn it, and nothing turns it
    // back.
    if (finding.Severity != analysis::TSeverity::Note) ok_ = false;
    // Findings of one code mostly come in a row: its count is looked up once for the row.
    if (!lastCount_ || finding.Code != lastCode_) {
      lastCode_ = finding.Code;
      // The pointer stays good while other codes are added, because inserting into a std::map does
      // not move its elements. A container that moves them would leave it dangling.
      lastCount_ = &byCode_[finding.Code];
    }
    std::size_t& ofCode = *lastCount_;
    // The count goes up even when the finding is dropped. The 100th finding of a code makes it 100
    // and is printed; the 101st makes it 101 and is not.
    if (++ofCode > kShownOfOneCode && !all_) return;
    if (!json_) {
      // The whole line goes through VisibleText, as path and message can carry text taken from
      // outside; the newline is added afterwards so that it is not part of what is converted.
      Print(VisibleText(path_ + ": " + std::string(analysis::SeverityName(finding.Severity)) + " " + finding.Code +
                        ": " + finding.Message) +
            "\n");
      return;
    }
    json_->BeginObject()
        .Member("severity", analysis::SeverityName(finding.Severity))
        .Member("code", finding.Code)
        .Member("message", finding.Message)
        .Key("resources")
        .BeginArray();
    for (std::uint32_t index : finding.Resources) json_->Number(index);
    // Closes the resources array and then the finding's object. The findings array stays open for
    // the next finding, until Finish or Abandon closes it.
    json_->End().End();
  }

  // Whether the next finding of `code` is printed: the others are only counted.
  bool Wants(std::string_view code) const {
    // Must agree with the test in operator(): with 99 counted the next one is the 100th and is
    // wanted, with 100 counted it is not. A code not seen yet is wanted. The map's std::less<>
    // lets the string_view be looked up without making a string of it.
    if (all_) return true;
    const auto found = byCode_.find(code);
    return found == byCode_.end() || found->second < kShownOfOneCode;
  }

  // Closes the pack's JSON object, if a finding opened it, as not ok.
  void Abandon() {
    // The first End closes the findings array, the last the pack's object. If no finding came,
    // nothing was opened and nothing may be closed. In text mode the lines already printed stand,
    // without a summary.
    if (json_ && begun_) json_->End().Member("ok", false).End();
  }

  // The counts of what was left out, and the line (or members) for the pack.
  bool Finish() {
    // A pack without findings has not opened its object yet, so it is opened here and gets an
    // empty findings array.
    Begin();
    if (json_) {
      json_->End();
      // Asked first so that "more" appears only when it will have at least one member.
      if (LeftOut()) {
        json_->Key("more").BeginObject();
        for (const auto& [code, count] : byCode_)
          if (count > kShownOfOneCode) json_->Member(code, std::uint64_t{count - kShownOfOneCode});
        json_->End();
      }
      json_->Member("ok", ok_).End();
      return ok_;
    }
    // With 350 overlap findings, 100 were printed and the count stands at 350, so the line says
    // 250 more. The lines about the rest and the summary are gathered and printed in one go.
    std::string text;
    if (LeftOut())
      for (const auto& [code, count] : byCode_)
        if (count > kShownOfOneCode)
          text += VisibleText(path_) + ": " + std::to_string(count - kShownOfOneCode) + " more " + code +
                  " findings (--all prints every one)\n";
    text += VisibleText(path_) + (ok_ ? ": ok (" : ": not ok (") + Counted(counts_[0], "error") + ", " +
            Counted(counts_[1], "warning") + ", " + Counted(counts_[2], "note") + ")\n";
    Print(text);
    return ok_;
  }

 private:
  // The pack's JSON object opens with its first finding: the pack is read by then, so no error of
  // reading it can come after.
  void Begin() {
    // Does nothing in text mode, so begun_ stays false there. Otherwise it opens the object once,
    // however often it is called, and leaves the findings array open.
    if (!json_ || begun_) return;
    begun_ = true;
    json_->BeginObject().Member("path", path_).Key("findings").BeginArray();
  }

  bool LeftOut() const {
    if (all_) return false;
    for (const auto& [code, count] : byCode_)
      if (count > kShownOfOneCode) return true;
    return false;
  }

  const std::string& path_;
  TJsonWriter* json_;
  bool all_;
  bool ok_ = true;
  bool begun_ = false;
  std::size_t counts_[3] = {};
  // Ordered by code, which is also the order in which Finish lists the counts of what was left
  // out.
  std::map<std::string, std::size_t, std::less<>> byCode_;  // findings of each code so far
  std::string lastCode_;                                    // of the finding before
  std::size_t* lastCount_ = nullptr;                        // its count in byCode_
};

// The findings about a key file of the base game with its BIFs, in the codes and order of a pack's:
// a key or BIF that does not hold together (the first place told), then what the key's entries
// are named and typed. BIFs that cannot be found or read throw TFileError.
void VerifyKey(const std::string& path, const TTypeTable& types, TFindingPrinter& printer) {
  // Read before anything is reported, so a TFileError thrown here leaves the printer untouched and
  // no JSON object half open.
  const TRead<TKeyPack> key = archive::ReadBaseGameKey(PathFromUtf8(path));
  if (key.Refused()) {
    // A refusal is the only finding for the key, as there are no entries to look at. Any kind of
    // refusal other than NotThisFormat is reported as out-of-bounds.
    printer({analysis::TSeverity::Error,
             key.RefusedAs(TRefusalKind::NotThisFormat) ? analysis::kNotAPack : analysis::kOutOfBounds, key.Reason(),
             {}});
    return;
  }
  const std::vector<TPackEntry>& entries = key.Value.Contents.Entries;
  auto quoted = [&](const TPackEntry& entry) {
    return "\"" + Cp1252ToUtf8(ShownFileName(entry.ResRef, entry.ResType, types)) + "\"";
  };
  // Runs one check over all entries, with their indices and names. Each code gets its own pass, so
  // its findings come in a row.
  auto each = [&](const auto& check) {
    for (std::uint32_t i = 0; i < entries.size(); ++i) check(i, entries[i], NameFromResRef(entries[i].ResRef));
  };
  // The number Insert gives back is used as an index into firstOfKey, which grows by one for each
  // new key. Numbers must therefore run from 0 in order of first appearance.
  analysis::TKeyNumbers keys(entries.size());
  std::vector<std::uint32_t> firstOfKey;
  std::map<std::uint32_t, analysis::TResourceIndices> repeated;
  each([&](std::uint32_t i, const TPackEntry& entry, const std::string&) {
    auto [number, added] = keys.Insert(analysis::KeyOf(entry));
    if (added) {
      firstOfKey.push_back(i);
      return;
    }
    // With keys A, B, A, A, firstOfKey is {0, 1}. Entry 2 gets number 0 and starts the list {0,
    // 2}; entry 3 makes it {0, 2, 3}, so one finding tells of three entries. A key seen once never
    // gets a list.
    analysis::TResourceIndices& indices = repeated[firstOfKey[number]];
    if (indices.empty()) indices.push_back(firstOfKey[number]);
    indices.push_back(i);
  });
  // Goes by the index of the first entry of each group. Items in a braced list are evaluated left
  // to right, so the size is read before the indices are moved away.
  for (auto& [first, indices] : repeated)
    printer({analysis::TSeverity::Warning, analysis::kDuplicateName,
             std::to_string(indices.size()) + " key entries are named " + quoted(entries[first]) +
                 " (letter case ignored): the game sees only one",
             std::move(indices)});
  each([&](std::uint32_t i, const TPackEntry&, const std::string& name) {
    if (std::optional<std::string> reason = UnsafeFileNameReason(name))
      printer({analysis::TSeverity::Warning, analysis::kUnsafeName,
               "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" cannot be extracted: " + *reason,
               {i}});
  });
  each([&](std::uint32_t i, const TPackEntry&, const std::string& name) {
    // The cast matters where char is signed: byte 0xE9 would be -23 there and would never compare
    // as 0x80 or more.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      printer({analysis::TSeverity::Warning, analysis::kNonAsciiName,
               "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" holds bytes outside ASCII",
               {i}});
  });
  each([&](std::uint32_t i, const TPackEntry&, const std::string& name) {
    // A name already reported as unsafe is not reported a second time for Windows.
    if (UnsafeFileNameReason(name)) return;
    if (std::optional<std::string> reason = WindowsReservedNameReason(name))
      printer({analysis::TSeverity::Warning, analysis::kWindowsReservedName,
               "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) +
                   "\" cannot name a file on Windows: " + *reason,
               {i}});
  });
  each([&](std::uint32_t i, const TPackEntry& entry, const std::string&) {
    if (!ResTypeToExt(entry.ResType, types))
      printer({analysis::TSeverity::Warning, analysis::kUnknownType,
               "resource " + std::to_string(i) + " (" + quoted(entry) + ") has the type " +
                   std::to_string(entry.ResType) + ", which is not in the type table",
               {i}});
  });
  each([&](std::uint32_t i, const TPackEntry& entry, const std::string&) {
    if (entry.ResourceSize == 0)
      printer({analysis::TSeverity::Note, analysis::kZeroSize,
               "resource " + std::to_string(i) + " (" + quoted(entry) + ") has no bytes", {i}});
  });
}

int VerifyPacks(const TParsedArgs& args) {
  const bool asJson = args.Has("json");
  const std::uint64_t limit = ContentServerLimitOf(args, "verify");
  // With --module the packs are the module's haks that were found, then the module.
  std::vector<std::string> paths = args.Positional;
  // Starts allOk as false below, so a module with something missing cannot end with success even
  // when every pack found is ok.
  bool missing = false;
  if (args.Has("module")) {
    const TLoadedStack loaded = LoadStack(args, "verify");
    missing = loaded.Missing();
    paths.clear();
    for (const analysis::TStackPack& pack : loaded.Stack.Packs()) paths.push_back(Utf8Of(pack.Path));
  } else if (paths.empty()) {
    throw TUsageError("missing PACK (or --module MOD)", "verify");
  } else if (args.Has("hak-dir")) {
    throw TUsageError("--hak-dir needs --module", "verify");
  }
  TJsonWriter json;
  if (asJson) json.BeginObject().Key("packs").BeginArray();
  bool allOk = !missing, trouble = false;
  for (const std::string& path : paths) {
    // Made anew for each pack, so counts, the limit of each code and the ok state do not carry
    // over.
    TFindingPrinter printer(path, asJson ? &json : nullptr, args.Has("all"));
    try {
      // Inside the try, so that a file error while finding out the kind of file counts against
      // this path alone and the loop goes on.
      if (archive::IsKeyFile(PathFromUtf8(path))) {
        VerifyKey(path, TypesOf(args), printer);
        // Finish has to stand on the left of &&: the other way round, once one pack had failed,
        // the summaries of all later packs would be skipped and their JSON objects left open.
        allOk = printer.Finish() && allOk;
        continue;
      }
      // The lambdas hold the printer by reference, so the counts made during the check are the
      // very ones that Wants and Finish read. A copy would count apart, with lastCount_ still
      // pointing into the first printer's map.
      analysis::VerifyPack(
          TInputFile(PathFromUtf8(path)), TypesOf(args), [&](const analysis::TFinding& finding) { printer(finding); },
          limit, [&](std::string_view code) { return printer.Wants(code); });
    } catch (const TFileChanged& changed) {
      // Written while it was checked: its findings may not agree, so no summary is given for it
      // and it fails as a pack that is not ok; its JSON object, if a finding opened it, is closed.
      printer.Abandon();
      // Pushes out what is waiting on standard output first, so that the message follows the
      // findings it belongs to when both streams go to one place.
      FlushOut(stdout);
      PrintMessage(changed.what());
      allOk = false;
      continue;
    } catch (const TFileError& error) {
      // Told now, in its place among the packs; the others are still checked.
      FlushOut(stdout);
      PrintMessage(error.what());
      // Kept apart from allOk, because a file that could not be read leads to a different exit
      // status than a pack that is not ok.
      trouble = true;
      continue;
    }
    allOk = printer.Finish() && allOk;
  }
  // Closes the packs array and the outer object, also when some packs failed, so the JSON is
  // complete whatever the exit status.
  if (asJson) json.End().End().Finish();
  // Trouble outranks findings: if one pack cannot be read and another is not ok, the status is
  // kExitTrouble.
  if (trouble) return kExitTrouble;
  return allOk ? kExitNothingFound : kExitFound;
}

int RunVerify(const TParsedArgs& args) { return RunPredicate(args, VerifyPacks); }

}  // namespace

// Any number of PACKs is accepted here, none included, as --module needs none; VerifyPacks itself
// refuses an empty list without it. kHelp must stay defined above, since objects in one file are
// initialized in the order they are written.
const TCommand kVerifyCommand{
    .Name = "verify",
    .Synopsis = "verify (PACK... | --module MOD) [--json] [--all]",
    .Summary = "check packs for damage and for what readers trip over",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {},
    .OptionalPositionals = kAnyNumber,
    .Run = RunVerify,
};

}  // namespace tarnwick::cli
