// tarnwick-cli nwsync: writes, prints, checks and prunes the repository the game's content server
// hands out.
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/ModuleStack.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "cli/StackOptions.h"
#include "contents/Tlk.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "publish/NwSyncRepository.h"
#include "publish/NwSyncWrite.h"
#include "platform/Process.h"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must be defined by the build"
#endif

namespace tarnwick::cli {
namespace {

// Runs the four nwsync actions on a repository: write, print, verify and prune. RunNwSync picks
// the action from the first positional argument, and CheckOptions refuses options of another
// action, since all four share this one table. Write builds a list of packs, highest priority
// first, and hands it as a stack to Publish; the others turn what the publish functions return
// into lines or JSON. Usage errors that the arguments alone show are thrown before any pack or
// repository is read. Verify runs through RunPredicate because its exit codes answer a question.
constexpr TOptionSpec kOptions[] = {{"json"},
                                    kModuleOption,
                                    kHakDirOption,
                                    {"compress", true},
                                    {"limit-file-size", true},
                                    {"description", true},
                                    {"verify-existing"},
                                    {"with-module"},
                                    {"uuid", true},
                                    {"keep", true},
                                    {"dry-run"}};

// Has to be defined before kNwSyncCommand, which takes it as its help while the program starts.
// The exit codes and line formats it promises are produced by hand in the functions below, so a
// change there needs one here.
const std::string kHelp =
    "Usage: tarnwick-cli nwsync write REPO (--module MOD | PACK...) [--hak-dir DIR]...\n"
    "                                 [--with-module [--uuid UUID]]\n"
    "                                 [--compress zstd|zlib|none] [--limit-file-size MIB]\n"
    "                                 [--description TEXT] [--verify-existing] [--json]\n"
    "       tarnwick-cli nwsync print REPO [MANIFEST] [--json]\n"
    "       tarnwick-cli nwsync verify REPO\n"
    "       tarnwick-cli nwsync prune REPO [--keep N] [--dry-run]\n"
    "\n"
    "Writes and looks after the folder the game's content server hands out over HTTP, from which\n"
    "the game's client takes a module's haks and talk table:\n"
    "  data/sha1/AB/CD/SHA1    each distinct resource once, compressed, named by the SHA-1 of its\n"
    "                          bytes\n"
    "  manifests/SHA1          the list of resources the client takes, named by its own SHA-1\n"
    "  manifests/SHA1.json     what it is of: the module's name and description, its haks and\n"
    "                          talk table, the counts and sizes, when and by what it was written\n"
    "  latest                  the SHA-1 of the newest manifest\n"
    "\n"
    "write   takes the stack a module loads (its haks in the module's order and its custom talk\n"
    "        table, found as conflicts --module finds them; the module's own resources and the\n"
    "        base game are not published) or the PACKs, highest priority first, and writes the\n"
    "        resource that wins each name. A blob already in REPO is not written again (it is\n"
    "        looked at once: a file of a length that fits the resource; --verify-existing reads\n"
    "        it whole); every file is written complete before it gets its name,\n"
    "        the manifest last, so a write that is stopped leaves REPO serving what it served.\n"
    "        Scripts' sources and debug files (nss, ndb) and the areas' comments (gic), which the\n"
    "        client never takes, are left out and counted. A resource over the limit, with a name\n"
    "        of more than 16 characters or a type over 65535 is refused, each told on standard\n"
    "        error, and nothing is written; so is a module whose hak or talk table is missing.\n"
    "        Prints one line:\n"
    "          manifest SHA1: N resources (E entries, M mappings); W blobs written, P already there\n"
    "print   prints each resource of the MANIFEST (its SHA-1; by default the one latest names):\n"
    "          SHA1 SIZE NAME.EXT data/sha1/AB/CD/SHA1\n"
    "          SHA1 SIZE NAME.EXT data/sha1/AB/CD/SHA1 (the bytes of NAME.EXT)\n"
    "        (the second for a resource whose bytes another holds), then a summary line\n"
    "verify  checks latest and every manifest, and every blob a manifest names: there,\n"
    "        decodable, of the size and SHA-1 the manifest says; one line per finding, then a\n"
    "        line for each file, as verify prints them:\n"
    "          REPO/manifests/SHA1: error missing-blob: NAME.EXT: data/sha1/... is missing\n"
    "          REPO/manifests/SHA1: ok (0 errors, 0 warnings, 0 notes)\n"
    "        codes: not-a-manifest, sha1-mismatch, missing-blob, size-mismatch,\n"
    "        bad-compressed-data, missing-manifest and bad-latest (errors), no-latest (warning)\n"
    "prune   keeps the N newest manifests (the one latest names first, then by when they were\n"
    "        written) and removes the others and every blob no kept manifest names\n"
    "\n"
    "Options:\n"
    "  --module MOD\n"
    "              publish the stack MOD loads; its module.ifo lists its haks and talk table\n"
    "  --hak-dir DIR\n"
    "              look for the haks in DIR and DIR/hak, and for the talk table in DIR and\n"
    "              DIR/tlk, instead of beside MOD's folder (may be given more than once)\n"
    "  --with-module\n"
    "              publish the module's own resources too, below its haks, for a client that\n"
    "              plays it from the repository: its module.ifo without Mod_HakList and with\n"
    "              its Mod_UUID, which must be a version-4 UUID\n"
    "  --uuid UUID\n"
    "              with --with-module: the module's UUID, in the place of its own Mod_UUID (a\n"
    "              module without one is refused unless it is given)\n"
    "  --compress zstd|zlib|none\n"
    "              how the blobs are compressed (default zstd)\n"
    "  --limit-file-size MIB\n"
    "              the largest resource, in MiB (default 15, the client's default)\n"
    "  --description TEXT\n"
    "              the description the .json gives (default: the module's)\n"
    "  --verify-existing\n"
    "              read each blob that is there already and check its SHA-1; a damaged one is\n"
    "              written anew\n"
    "  --json      write and print: one JSON object instead of the lines\n"
    "  --keep N    prune: how many manifests to keep (default 1)\n"
    "  --dry-run   prune: only tell what would be removed\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help  show this help\n"
    "\n"
    "Two writes or prunes of one REPO refuse each other.\n"
    "\n"
    "Exit status: write, print and prune: 0 done, 1 refused or failed, 2 usage error. verify:\n"
    "0 nothing found, 1 something found, 2 usage error or a repository that cannot be read.\n";

// The options each action takes (besides --extended-types).
const std::set<std::string> kWriteOptions = {"json",        "module",          "hak-dir",     "compress", "limit-file-size",
                                             "description", "verify-existing", "with-module", "uuid",     "extended-types"};
// A new option has to be entered both in kOptions and in the set of each action that takes it;
// otherwise CheckOptions refuses it.
const std::set<std::string> kPrintOptions = {"json", "extended-types"};
const std::set<std::string> kVerifyOptions = {"extended-types"};
const std::set<std::string> kPruneOptions = {"keep", "dry-run", "extended-types"};

// Goes through the options as typed and stops at the first the action does not take, so "nwsync
// prune REPO --json" fails with "nwsync prune takes no --json" rather than having the option
// ignored.
void CheckOptions(const TParsedArgs& args, const std::string& action, const std::set<std::string>& allowed) {
  for (const auto& [name, value] : args.InOrder())
    if (!allowed.count(name)) throw TUsageError("nwsync " + action + " takes no --" + name, "nwsync");
}

// Reads a number from 1 to most. from_chars takes no leading space or plus sign and, for an
// unsigned type, no minus, and it reports overflow as an error. The end has to meet the end of the
// text, so "15" passes and "15M" is refused.
std::uint64_t WholeNumber(const std::string& text, const std::string& option, std::uint64_t most) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > most)
    throw TUsageError("--" + option + " takes a whole number from 1, not \"" + text + "\"", "nwsync");
  return value;
}

// Without --compress the answer is zstd. The names are compared exactly, so "ZSTD" is a usage
// error.
TCompression CompressionOf(const TParsedArgs& args) {
  const std::string name = args.Value("compress").value_or("zstd");
  if (name == "zstd") return TCompression::Zstd;
  if (name == "zlib") return TCompression::Zlib;
  if (name == "none") return TCompression::None;
  throw TUsageError("--compress takes zstd, zlib or none, not \"" + name + "\"", "nwsync");
}

// The talk table as a pack of one resource, NAME.tlk, read from its file.
analysis::TStackPack TalkTablePack(const std::filesystem::path& path, const std::string& name) {
  const TInputFile file(path);
  // The entry made below holds its size in 32 bits; a larger file would be cut to a wrong size by
  // the cast.
  if (file.Size() > UINT32_MAX) throw TFailure("\"" + Utf8Of(path) + "\" is over 4 GiB");
  analysis::TStackPack pack{path, {}};
  pack.Kind = analysis::TStackPackKind::Folder;
  // The one entry, the one source and the one index in SourceOf belong together: entry 0 is read
  // from source 0. The size comes from the file opened above, as does the stamp.
  pack.Contents.Entries.push_back({ResRefFromName(name), contents::kTlkResType, 0, static_cast<std::uint32_t>(file.Size())});
  pack.Sources.push_back({path, file.Stamp()});
  pack.SourceOf.push_back(0);
  // The name comes from the module in code page 1252, while pack names are shown as UTF-8.
  pack.Name = Cp1252ToUtf8(name) + ".tlk";
  return pack;
}

// Checks the arguments, gathers the packs from a module's stack or from the PACKs, publishes them,
// and prints one line or one JSON object. Positional holds the action at 0, REPO at 1 and the
// PACKs from 2 on. Failures after the argument checks are thrown as TFailure with the repository's
// name in the message.
int Write(const TParsedArgs& args) {
  if (args.Positional.size() < 2) throw TUsageError("missing REPO", "nwsync");
  // begin() + 2 is valid because the line above refused fewer than two arguments; with exactly
  // two, the list is empty.
  const std::vector<std::string> packs(args.Positional.begin() + 2, args.Positional.end());
  const std::optional<std::string> module = args.Value("module");
  // Exactly one source is allowed, a module or PACKs. The tests after it refuse options that would
  // have no effect: --hak-dir and --with-module without a module, and --uuid without
  // --with-module.
  if (module && !packs.empty()) throw TUsageError("--module takes the place of PACK: give one or the other", "nwsync");
  if (!module && packs.empty()) throw TUsageError("missing PACK (or --module MOD)", "nwsync");
  if (!module && args.Has("hak-dir")) throw TUsageError("--hak-dir needs --module", "nwsync");
  if (!module && args.Has("with-module")) throw TUsageError("--with-module needs --module", "nwsync");
  if (!args.Has("with-module") && args.Has("uuid")) throw TUsageError("--uuid needs --with-module", "nwsync");
  // Tested here so that a mistyped UUID is a usage error, told before the module's stack is read.
  if (const std::optional<std::string> uuid = args.Value("uuid"); uuid && !publish::IsVersion4Uuid(*uuid))
    throw TUsageError("--uuid takes a version-4 UUID (xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx), not \"" + *uuid + "\"",
                      "nwsync");
  publish::TPublishOptions options;
  options.Repository = PathFromUtf8(args.Positional[1]);
  options.Compression = CompressionOf(args);
  // The shift turns MiB into bytes: 15 becomes 15728640. The bound of 4095 gives 4293918720, which
  // still fits in 32 bits, where 4096 would not.
  if (const std::optional<std::string> limit = args.Value("limit-file-size"))
    options.FileLimit = WholeNumber(*limit, "limit-file-size", 4095) << 20;
  options.VerifyExisting = args.Has("verify-existing");
  const TTypeTable& types = TypesOf(args);

  publish::TPublishInfo info;
  // Two string literals joined by the compiler, so the build has to define TARNWICK_VERSION with
  // its quotes.
  info.CreatedWith = "Tarnwick " TARNWICK_VERSION;
  std::vector<analysis::TStackPack> published;
  // Declared out here, not in the block that fills it, because the pack made from it carries its
  // path and Publish runs long after that block. It also stands before the stack, so it is
  // destroyed after it.
  std::optional<TMemoryFile> ifo;  // the module.ifo published with the module's resources
  if (module) {
    analysis::TModuleStackOptions stackOptions;
    stackOptions.Module = PathFromUtf8(*module);
    stackOptions.HakDirs = PathsOf(args.Values("hak-dir"));
    analysis::TModuleStack read = analysis::ReadModuleStack(stackOptions, types);
    // Each missing hak or talk table is told before the failure below, so that one run shows them
    // all.
    for (const analysis::TMissingContent& missing : read.Missing)
      PrintMessage(
          std::string(missing.Kind == analysis::TMissingContent::TKind::Hak ? "missing hak \"" : "missing tlk \"") +
          Cp1252ToUtf8(missing.Name) + "\"");
    if (!read.Missing.empty())
      throw TFailure("nothing written to \"" + args.Positional[1] + "\": the module's stack is not complete");
    // The haks, then the module at the bottom: its own resources are published only when asked,
    // under the module.ifo the repository's client is to take.
    std::tie(info.ModuleName, info.Description) = publish::ModuleNameAndDescription(read.Packs.back());
    // Held aside until the module's pack has been taken off, since the code up to there finds the
    // module as the last pack.
    std::optional<analysis::TStackPack> own;
    if (args.Has("with-module")) {
      const contents::TGff gff = publish::ReadModuleIfo(read.Packs.back());
      // A UUID given by --uuid wins over the module's own Mod_UUID.
      const std::optional<std::string> uuid = args.Value("uuid") ? args.Value("uuid") : publish::ModuleUuid(gff);
      if (!uuid)
        throw TFailure("nothing written to \"" + args.Positional[1] + "\": the module.ifo of \"" + *module +
                       "\" has no Mod_UUID; give the module's UUID with --uuid");
      // A UUID from --uuid has passed this test already, so a failure here is about the one in the
      // module, as the message says.
      if (!publish::IsVersion4Uuid(*uuid))
        throw TFailure("nothing written to \"" + args.Positional[1] + "\": the Mod_UUID of \"" + *module + "\", \"" +
                       *uuid + "\", is not a version-4 UUID; give one with --uuid");
      const std::vector<unsigned char> bytes = publish::PublishedModuleIfo(gff, *uuid);
      ifo.emplace("module.ifo");
      // The bytes have to be in the file before it is opened again by its path below, so that the
      // stamp recorded for the pack is that of the finished file.
      ifo->File().Append(bytes);
      const TInputFile written(ifo->Path());
      analysis::TStackPack pack{ifo->Path(), {}};
      pack.Kind = analysis::TStackPackKind::Folder;
      pack.Contents.Entries.push_back({ResRefFromName("module"), 2014, 0, static_cast<std::uint32_t>(bytes.size())});
      pack.Sources.push_back({ifo->Path(), written.Stamp()});
      pack.SourceOf.push_back(0);
      pack.Name = "module.ifo";
      own = std::move(pack);
      info.WithModule = true;
    }
    // Takes the module off the bottom of the stack. Without --with-module it goes no further, and
    // its own resources are not published.
    analysis::TStackPack modulePack = std::move(read.Packs.back());
    read.Packs.pop_back();
    // The rewritten module.ifo goes directly above the module, so it wins over the module.ifo
    // inside it. Haks A and B then give the order A, B, module.ifo, module.
    if (own) {
      read.Packs.push_back(std::move(*own));
      read.Packs.push_back(std::move(modulePack));
    }
    for (const std::string& hak : read.Haks) info.Haks.push_back(Cp1252ToUtf8(hak));
    // The talk table is put in front of the haks. A module that names none leaves TlkPath empty,
    // and then neither the information nor the stack has one.
    if (read.TlkPath) {
      info.Tlk = Cp1252ToUtf8(read.Tlk);
      published.push_back(TalkTablePack(*read.TlkPath, read.Tlk));
    }
    for (analysis::TStackPack& pack : read.Packs) published.push_back(std::move(pack));
  } else {
    // The PACKs keep the order typed, which is their priority. The names recorded as haks are the
    // file names without folder or extension: "hak/top.hak" gives "top".
    for (const std::string& path : packs) {
      published.push_back({PathFromUtf8(path), ReadPackOrFail(path)});
      info.Haks.push_back(Utf8Of(PathFromUtf8(path).stem()));
    }
  }
  // Comes after the module was read so that the option replaces the module's description. With
  // PACKs alone there is no description unless it is given here.
  if (const std::optional<std::string> description = args.Value("description")) info.Description = *description;

  // Takes the list of packs over; published is not to be used after this.
  const analysis::TStack stack(std::move(published));
  const publish::TPublishReport report = publish::Publish(stack, info, options, types);
  // Publish returns the refused resources instead of stopping at the first, so each can be told
  // with its pack and reason before the command fails.
  if (!report.Refused.empty()) {
    // Sends out what standard output still holds, so that it does not show up after the messages
    // that follow.
    FlushOut(stdout);
    for (const publish::TPublishRefusal& refused : report.Refused)
      PrintMessage(refused.Resource + " in " + refused.Pack + ": " + refused.Reason);
    throw TFailure("nothing written to \"" + args.Positional[1] + "\": " + std::to_string(report.Refused.size()) +
                   (report.Refused.size() == 1 ? " resource cannot" : " resources cannot") + " be published");
  }
  if (args.Has("json")) {
    // The same figures as the line below, but with each count present even when it is 0, where the
    // line leaves out zero counts of replaced blobs and left out resources.
    TJsonWriter json;
    json.BeginObject()
        .Member("manifest", Sha1Hex(report.Manifest))
        .Member("new", report.ManifestNew)
        .Member("entries", std::uint64_t{report.Entries})
        .Member("mappings", std::uint64_t{report.Mappings})
        .Member("blobs_written", std::uint64_t{report.BlobsWritten})
        .Member("blobs_present", std::uint64_t{report.BlobsPresent})
        .Member("blobs_replaced", std::uint64_t{report.BlobsReplaced})
        .Member("left_out", std::uint64_t{report.LeftOut})
        .Member("total_bytes", report.TotalBytes)
        .Member("on_disk_bytes", report.OnDiskBytes)
        .End()
        .Finish();
    return kExitOk;
  }
  // Entries and mappings are added up for the total: 100 entries and 5 mappings read "105
  // resources (100 entries, 5 mappings)".
  std::string line = "manifest " + Sha1Hex(report.Manifest) + ": " +
                     std::to_string(report.Entries + report.Mappings) + " resources (" +
                     std::to_string(report.Entries) + " entries, " + std::to_string(report.Mappings) +
                     " mappings); " + std::to_string(report.BlobsWritten) + " blobs written, " +
                     std::to_string(report.BlobsPresent) + " already there";
  if (report.BlobsReplaced > 0) line += ", " + std::to_string(report.BlobsReplaced) + " damaged ones written anew";
  if (report.LeftOut > 0) line += "; " + std::to_string(report.LeftOut) + " left out (nss, ndb, gic)";
  Print(line + "\n");
  return kExitOk;
}

// Finds the manifest by the name given or through latest, then prints its entries followed by its
// mappings, as JSON or as lines. An entry carries its own digest and size; a mapping is a further
// name for the bytes of an entry.
int PrintManifest(const TParsedArgs& args) {
  if (args.Positional.size() < 2) throw TUsageError("missing REPO", "nwsync");
  if (args.Positional.size() > 3) throw TUsageError("unexpected argument \"" + args.Positional[3] + "\"", "nwsync");
  const std::filesystem::path repository = PathFromUtf8(args.Positional[1]);
  std::optional<TSha1Digest> name;
  std::string why;
  if (args.Positional.size() == 3) {
    // Text that is no digest is a usage error, while a well-formed digest whose manifest cannot be
    // read fails further down.
    name = publish::Sha1FromHex(args.Positional[2]);
    if (!name) throw TUsageError("MANIFEST is a SHA-1 of 40 hexadecimal digits, not \"" + args.Positional[2] + "\"",
                                 "nwsync");
  } else {
    name = publish::ReadLatest(repository, why);
    // An empty reason is taken to mean that there is no latest at all; a reason that ReadLatest
    // filled in is shown as it is. Either way the user can go on by naming the manifest.
    if (!name)
      throw TFailure("\"" + args.Positional[1] + "\": " + (why.empty() ? "there is no latest" : why) +
                     "; name the MANIFEST");
  }
  const TRead<publish::TManifest> read = publish::ReadManifest(repository, *name);
  if (read.Refused()) throw TFailure(PathBelow(args.Positional[1], publish::ManifestPath(*name)) + ": " + read.Reason());
  const publish::TManifest* manifest = &read.Value;
  const TTypeTable& types = TypesOf(args);
  // generic_string gives forward slashes on Windows too, so the printed path is the same on each
  // platform.
  auto blob = [](const publish::TManifestEntry& entry) { return Utf8Of(publish::BlobPath(entry.Sha1).generic_string()); };
  std::uint64_t bytes = 0;
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Member("manifest", Sha1Hex(*name)).Key("resources").BeginArray();
    // Writes one resource object for both kinds. The name and type are passed apart from the entry
    // because a mapping has its own, while size, digest and blob come from the entry. For a
    // mapping, of points to that entry and adds bytes_of; for an entry it is null.
    auto resource = [&](const std::string& resName, std::uint16_t type, const publish::TManifestEntry& entry,
                        const publish::TManifestEntry* of) {
      json.BeginObject()
          .Member("name", Cp1252ToUtf8(resName))
          .Member("type", std::uint32_t{type})
          .Member("ext", ResTypeToExt(type, types) ? std::optional<std::string>(std::string(*ResTypeToExt(type, types)))
                                                   : std::nullopt)
          .Member("size", entry.Size)
          .Member("sha1", Sha1Hex(entry.Sha1))
          .Member("blob", blob(entry));
      if (of) json.Member("bytes_of", publish::ResourceName(of->Name, of->Type, types));
      json.End();
    };
    for (const publish::TManifestEntry& entry : manifest->Entries) resource(entry.Name, entry.Type, entry, nullptr);
    for (const publish::TManifestMapping& mapping : manifest->Mappings) {
      // Entry is an index into Entries, so the order of that list must not be changed before the
      // mappings are printed.
      const publish::TManifestEntry& entry = manifest->Entries[mapping.Entry];
      resource(mapping.Name, mapping.Type, entry, &entry);
    }
    json.End().End().Finish();
    return kExitOk;
  }
  for (const publish::TManifestEntry& entry : manifest->Entries) {
    // The line break is added outside VisibleText, so it is not part of the text that is
    // converted.
    Print(VisibleText(Sha1Hex(entry.Sha1) + " " + std::to_string(entry.Size) + " " +
                      publish::ResourceName(entry.Name, entry.Type, types) + " " + blob(entry)) +
          "\n");
    bytes += entry.Size;
  }
  for (const publish::TManifestMapping& mapping : manifest->Mappings) {
    const publish::TManifestEntry& entry = manifest->Entries[mapping.Entry];
    Print(VisibleText(Sha1Hex(entry.Sha1) + " " + std::to_string(entry.Size) + " " +
                      publish::ResourceName(mapping.Name, mapping.Type, types) + " " + blob(entry) + " (the bytes of " +
                      publish::ResourceName(entry.Name, entry.Type, types) + ")") +
          "\n");
    // The size is counted again for each mapping, so the total is that of the resources by name
    // and not of the stored blobs. One entry of 1000 bytes with one mapping gives 2 resources and
    // 2000 bytes.
    bytes += entry.Size;
  }
  Print(std::to_string(manifest->Entries.size() + manifest->Mappings.size()) + " resources (" +
        std::to_string(manifest->Entries.size()) + " entries, " + std::to_string(manifest->Mappings.size()) +
        " mappings), " + std::to_string(bytes) + " bytes\n");
  return kExitOk;
}

// Adds an "s" unless the count is 1, so 0 gives "0 errors" and 1 gives "1 error". It suits only
// words with a regular plural.
std::string Counted(std::size_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Prints the findings of each file followed by its result line, and returns whether something was
// found. RunNwSync calls it through RunPredicate, not directly.
int VerifyBody(const TParsedArgs& args) {
  if (args.Positional.size() != 2)
    throw TUsageError(args.Positional.size() < 2 ? "missing REPO" : "unexpected argument \"" + args.Positional[2] + "\"",
                      "nwsync");
  const std::string& repository = args.Positional[1];
  // Looks for the folder first, so that a mistyped REPO is an error and not a repository with
  // findings.
  if (!LookUp(PathFromUtf8(repository)))
    throw TFileError("Cannot open folder \"" + repository + "\": No such file or directory");
  const std::vector<publish::TRepositoryCheck> checks =
      publish::VerifyRepository(PathFromUtf8(repository), TypesOf(args));
  bool allOk = true;
  for (const publish::TRepositoryCheck& check : checks) {
    const std::string path = PathBelow(repository, check.Path);
    // Indexed by the value of the severity: 0 is counted as errors, 1 as warnings and 2 as notes
    // in the result line. A change to the order or number of severities has to be followed here.
    std::size_t counts[3] = {};
    bool ok = true;
    std::string text;
    for (const analysis::TFinding& finding : check.Findings) {
      ++counts[static_cast<int>(finding.Severity)];
      // Notes are counted but do not fail the file: two notes alone give "ok (0 errors, 0
      // warnings, 2 notes)", while a single warning gives "not ok".
      if (finding.Severity != analysis::TSeverity::Note) ok = false;
      text += VisibleText(path + ": " + std::string(analysis::SeverityName(finding.Severity)) + " " + finding.Code +
                          ": " + finding.Message) +
              "\n";
    }
    text += VisibleText(path) + (ok ? ": ok (" : ": not ok (") + Counted(counts[0], "error") + ", " +
            Counted(counts[1], "warning") + ", " + Counted(counts[2], "note") + ")\n";
    Print(text);
    // One file that is not ok decides the exit code, but the loop goes on so that the rest are
    // still printed.
    allOk = allOk && ok;
  }
  return allOk ? kExitNothingFound : kExitFound;
}

int Prune(const TParsedArgs& args) {
  if (args.Positional.size() != 2)
    throw TUsageError(args.Positional.size() < 2 ? "missing REPO" : "unexpected argument \"" + args.Positional[2] + "\"",
                      "nwsync");
  // Without --keep one manifest is kept. WholeNumber refuses 0, so the command cannot ask for a
  // repository with no manifest kept.
  const std::size_t keep = args.Value("keep") ? WholeNumber(*args.Value("keep"), "keep", 1u << 30) : 1;
  const bool dryRun = args.Has("dry-run");
  // A dry run goes through the same call and gets the same kind of report; only the wording below
  // differs, so the two outputs can be compared line by line.
  const publish::TPruneReport report = publish::PruneRepository(PathFromUtf8(args.Positional[1]), keep, dryRun);
  std::string text;
  for (const TSha1Digest& removed : report.Removed)
    text += std::string(dryRun ? "would remove" : "removed") + " manifest " + Sha1Hex(removed) + "\n";
  text += "kept " + Counted(report.Kept.size(), "manifest") + " and " + Counted(report.BlobsKept, "blob") + "; " +
          (dryRun ? "would remove " : "removed ") + Counted(report.Removed.size(), "manifest") + " and " +
          Counted(report.BlobsRemoved, "blob") + " (" + std::to_string(report.BytesRemoved) + " bytes)\n";
  Print(text);
  return kExitOk;
}

// Each branch checks the options before it runs its action, so a wrong option stops the command
// before the repository is touched. A new action needs its own set of options, a branch here and,
// if it takes files after REPO, a case in NamesFiles.
int RunNwSync(const TParsedArgs& args) {
  if (args.Positional.empty()) throw TUsageError("missing write, print, verify or prune", "nwsync");
  const std::string& action = args.Positional[0];
  if (action == "write") {
    CheckOptions(args, action, kWriteOptions);
    return Write(args);
  }
  if (action == "print") {
    CheckOptions(args, action, kPrintOptions);
    return PrintManifest(args);
  }
  if (action == "verify") {
    CheckOptions(args, action, kVerifyOptions);
    // Something found is an answer here and not a failure, so the help gives verify exit codes of
    // its own, with 2 also for a repository that cannot be read.
    return RunPredicate(args, VerifyBody);
  }
  if (action == "prune") {
    CheckOptions(args, action, kPruneOptions);
    return Prune(args);
  }
  throw TUsageError("unknown nwsync action \"" + action + "\" (write, print, verify or prune)", "nwsync");
}

// REPO, and write's PACKs; print's MANIFEST is a name in the repository.
bool NamesFiles(std::span<const std::string> positional, std::size_t index) {
  // Index 0 is the action and never a file. For "print REPO SHA1" index 2 gives false, for "write
  // REPO a.hak" it gives true. positional[0] is read only for an index above 1.
  return index == 1 || (index > 1 && positional[0] == "write");
}

}  // namespace

// The number of positional arguments depends on the action, so none is named and any number is let
// through; the actions check the count themselves, as with "missing REPO".
const TCommand kNwSyncCommand{
    .Name = "nwsync",
    .Synopsis = "nwsync write|print|verify|prune REPO ...",
    .Summary = "write and check the content server's repository of a module's haks",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {},
    .OptionalPositionals = kAnyNumber,
    .Run = RunNwSync,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
