// tarnwick-cli list: the resources of one pack, as display lines or as one JSON object.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/KeyPack.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PackOrKey.h"
#include "format/PackReader.h"
#include "format/Salvage.h"
#include "format/Sha1.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"}, {"sha1"}, {"salvage"}};

const std::string kHelp =
    "Usage: tarnwick-cli list PACK [--json] [--sha1] [--salvage]\n"
    "\n"
    "Lists the resources of the HAK pack PACK in key-list order, one line each:\n"
    "  INDEX: NAME.EXT (SIZE)\n"
    "A type that has no extension in the type table is shown by its number. PACK may be a key file\n"
    "of the base game: its resources in key-table order, each read from the BIF it lies in (in JSON\n"
    "a member \"bif\" names that file).\n"
    "\n"
    "Options:\n"
    "  --sha1      add each resource's SHA-1 digest (forty hexadecimal digits) to its line, and\n"
    "              a member \"sha1\" to each resource in JSON; every resource is read once\n"
    "  --salvage   list what can be taken out of a damaged pack: each resource whose entries\n"
    "              and bytes lie inside the file, under its index in the pack; what is left out\n"
    "              and why goes to standard error (in JSON also as \"left\": [{\"index\", \"count\",\n"
    "              \"name\", \"reason\"}]), and the exit status is 1 when anything is\n"
    "  --json      print one JSON object instead:\n"
    "              {\"description\": \"...\", \"resources\": [{\"index\": 0, \"name\": \"sword\",\n"
    "              \"type\": 2002, \"ext\": \"mdl\", \"offset\": 1234, \"size\": 512,\n"
    "              \"stored_size\": 512, \"compression\": \"none\"}, ...]}\n"
    "              \"description\" is the text as stored (up to its first NUL, LF line breaks),\n"
    "              \"ext\" is null for a type that is not in the table; \"size\" is the size\n"
    "              uncompressed, \"stored_size\" what the pack holds of it (E1.0 packs may hold\n"
    "              it compressed: \"zlib\" or \"zstd\").\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help  show this help\n"
    "\n"
    "Names and the description are single-byte windows-1252 text, printed as UTF-8.\n"
    "Exit status: 0 listed, 1 PACK cannot be read or is not a valid HAK pack (with --salvage: is\n"
    "no pack of the family, or some resource was left out), 2 usage error.\n";

// The SHA-1 of every resource, read from the version of the pack that was listed: each span once,
// and all of them within what the file can honestly hold (a resource past that fails the list).
std::vector<std::string> Digests(const std::string& path, const TPackContents& pack, const TTypeTable& types) {
  const TInputFile file(PathFromUtf8(path), pack.Stamp);
  TResourceReader reader(file);
  TReadBudget budget;
  std::unordered_map<TResourceSpan, std::string, TResourceSpanHash> bySpan;
  std::vector<std::string> digests;
  digests.reserve(pack.Entries.size());
  for (std::size_t i = 0; i < pack.Entries.size(); ++i) {
    const TPackEntry& entry = pack.Entries[i];
    auto [known, added] = bySpan.try_emplace(SpanOf(entry));
    if (added) {
      if (!budget.Take(file, entry.ResourceSize))
        throw TFailure(VisibleText(
            path + ": resource " + std::to_string(i) + " (\"" + ShownFileName(entry.ResRef, entry.ResType, types) +
            "\", " + std::to_string(entry.ResourceSize) + " bytes) is not read: " + TReadBudget::Refusal(file)));
      TSha1 digest;
      reader.Read(entry, [&](std::span<const unsigned char> piece) {
        digest.Update(std::as_bytes(piece));
        return true;
      });
      known->second = Sha1Hex(digest.Final());
    }
    digests.push_back(known->second);
  }
  return digests;
}

// One resource as a display line, or as a member of the JSON array.
void PrintLine(std::uint32_t index, const TPackEntry& entry, const TTypeTable& types, const std::string* digest) {
  std::string line = VisibleText(DisplayLine(index, entry.ResRef, entry.ResType, entry.ResourceSize, types));
  if (digest) line += " " + *digest;
  line += '\n';
  Print(line);
}

// `close`: the member's object is ended here; else the caller adds to it and ends it.
void PrintMember(TJsonWriter& json, std::uint32_t index, const TPackEntry& entry, const TTypeTable& types,
                 const std::string* digest, bool close = true) {
  ResourceMembers(json.BeginObject().Member("index", std::size_t{index}), entry, types)
      .Member("offset", entry.OffsetToResource)
      .Member("size", entry.ResourceSize)
      .Member("stored_size", entry.StoredSize())
      .Member("compression", CompressionName(entry.Stored.Compression));
  if (digest) json.Member("sha1", *digest);
  if (close) json.End();
}

using TEntryPrinter = std::function<void(std::uint32_t index, const TPackEntry& entry)>;

// --sha1 reads every resource before a line is printed, so that a resource that cannot be read
// leaves nothing printed: it keeps the whole list.
void ListWhole(const TParsedArgs& args, const TTypeTable& types) {
  const TPackContents pack = ReadPackOrFail(args.Positional[0]);
  const std::vector<std::string> digests = Digests(args.Positional[0], pack, types);
  auto each = [&](const TEntryPrinter& print) {
    for (std::size_t i = 0; i < pack.Entries.size(); ++i) print(static_cast<std::uint32_t>(i), pack.Entries[i]);
  };
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Member("description", Cp1252ToUtf8(pack.StoredDescription)).Key("resources").BeginArray();
    each([&](std::uint32_t i, const TPackEntry& entry) { PrintMember(json, i, entry, types, &digests[i]); });
    json.End().End().Finish();
  } else {
    each([&](std::uint32_t i, const TPackEntry& entry) { PrintLine(i, entry, types, &digests[i]); });
  }
}

// The lists read a piece at a time, twice: once for the refusal ReadPack would give (nothing is
// printed for a pack it refuses), once to print. The memory of one piece, however many entries
// the lists claim.
void ListInPieces(const TParsedArgs& args, const TTypeTable& types) {
  const std::string& path = args.Positional[0];
  const TInputFile file(PathFromUtf8(path));
  auto fail = [&](const TRefusal& refusal) { throw TFailure(NotValidPackMessage(path, refusal.Reason)); };
  const TRead<THeader> header = ReadHeader(file);
  if (header.Refused()) fail(*header.Refusal);
  const TRead<std::string> description = ReadDescription(file, header.Value);
  if (description.Refused()) fail(*description.Refusal);
  std::optional<TRefusal> outside;  // the first resource that does not lie inside the file
  std::optional<TRefusal> lists =
      ReadEntryListPieces(file, header.Value, [&](std::span<const TPackEntry> piece, std::uint32_t first) {
        for (std::uint32_t i = 0; i < piece.size() && !outside; ++i)
          outside = ResourceRefusal(piece[i], first + i, file.Size());
      });
  if (lists) fail(*lists);
  if (outside) fail(*outside);

  std::vector<TPackEntry> entries;
  auto each = [&](const TEntryPrinter& print) {
    std::optional<TRefusal> moved =
        ReadEntryListPieces(file, header.Value, [&](std::span<const TPackEntry> piece, std::uint32_t first) {
          entries.assign(piece.begin(), piece.end());
          ReadBufferAlgorithms(file, entries);
          for (std::uint32_t i = 0; i < entries.size(); ++i) print(first + i, entries[i]);
        });
    if (moved) fail(*moved);
  };
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Member("description", Cp1252ToUtf8(description.Value)).Key("resources").BeginArray();
    each([&](std::uint32_t i, const TPackEntry& entry) { PrintMember(json, i, entry, types, nullptr); });
    json.End().End().Finish();
  } else {
    each([&](std::uint32_t i, const TPackEntry& entry) { PrintLine(i, entry, types, nullptr); });
  }
}

// What can be taken out of a damaged pack, under each resource's index in the pack; what is left
// out is told on standard error after the list, and fails the command.
int ListSalvaged(const TParsedArgs& args, const TTypeTable& types) {
  const std::string& path = args.Positional[0];
  const TInputFile file(PathFromUtf8(path));
  const TRead<TSalvage> salvage = SalvagePack(file);
  if (salvage.Refused()) throw TFailure(NotValidPackMessage(path, salvage.Refusal->Reason));
  const TSalvage& found = salvage.Value;
  std::vector<std::string> digests;
  if (args.Has("sha1")) digests = Digests(path, found.Pack, types);
  const auto& entries = found.Pack.Entries;
  auto digest = [&](std::size_t i) { return digests.empty() ? nullptr : &digests[i]; };
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Member("description", Cp1252ToUtf8(found.Pack.StoredDescription)).Key("resources").BeginArray();
    for (std::size_t i = 0; i < entries.size(); ++i) PrintMember(json, found.Indices[i], entries[i], types, digest(i));
    json.End().Key("left").BeginArray();
    for (const TLeftResources& left : found.Left) {
      json.BeginObject().Member("index", std::size_t{left.First}).Member("count", std::size_t{left.Count});
      if (left.ResRef)
        json.Member("name", Cp1252ToUtf8(ShownFileName(*left.ResRef, left.ResType, types)));
      else
        json.Key("name").Null();
      json.Member("reason", left.Reason).End();
    }
    json.End().End().Finish();
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) PrintLine(found.Indices[i], entries[i], types, digest(i));
  }
  if (found.Whole()) return kExitOk;
  FinishOutput();
  std::string text = VisibleText(path) + ": left out of the salvage:";
  if (found.DescriptionLeft) text += "\n  the description: " + *found.DescriptionLeft;
  for (const TLeftResources& left : found.Left) text += "\n  " + LeftText(left, types);
  PrintMessage(text);
  return kExitFailed;
}

// A key file of the base game: its resources in key-table order, their bytes in its BIFs.
void ListKey(const TParsedArgs& args, const TTypeTable& types) {
  const std::string& path = args.Positional[0];
  if (args.Has("salvage"))
    throw TFailure("\"" + VisibleText(path) +
                   "\" is a key file of the base game: --salvage takes a damaged pack, a key is read whole or not at all");
  const TReadablePack pack = ReadKeyOrFail(path);
  const std::vector<TPackEntry>& entries = pack.Contents.Entries;
  std::vector<std::string> digests;
  if (args.Has("sha1")) {
    TReadableFiles files(pack);
    std::vector<std::unordered_map<TResourceSpan, std::string, TResourceSpanHash>> bySpan(pack.Files.size());
    TReadBudget budget;
    digests.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TPackEntry& entry = entries[i];
      auto [known, added] = bySpan[pack.FileIndexOf(i)].try_emplace(SpanOf(entry));
      if (added) {
        const TInputFile& file = files.FileOfEntry(i);
        if (!budget.Take(file, entry.ResourceSize))
          throw TFailure(VisibleText(path + ": resource " + std::to_string(i) + " (\"" +
                                     ShownFileName(entry.ResRef, entry.ResType, types) + "\", " +
                                     std::to_string(entry.ResourceSize) +
                                     " bytes) is not read: " + TReadBudget::Refusal(file)));
        TSha1 digest;
        files.ReaderOfEntry(i).Read(entry, [&](std::span<const unsigned char> piece) {
          digest.Update(std::as_bytes(piece));
          return true;
        });
        known->second = Sha1Hex(digest.Final());
      }
      digests.push_back(known->second);
    }
  }
  auto digest = [&](std::size_t i) { return digests.empty() ? nullptr : &digests[i]; };
  if (!args.Has("json")) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      PrintLine(static_cast<std::uint32_t>(i), entries[i], types, digest(i));
    return;
  }
  TJsonWriter json;
  json.BeginObject().Member("description", std::string()).Key("resources").BeginArray();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PrintMember(json, static_cast<std::uint32_t>(i), entries[i], types, digest(i), false);
    json.Member("bif", Utf8Of(pack.Files[pack.FileIndexOf(i)].Path())).End();
  }
  json.End().End().Finish();
}

int RunList(const TParsedArgs& args) {
  if (archive::IsKeyFile(PathFromUtf8(args.Positional[0]))) {
    ListKey(args, TypesOf(args));
    return kExitOk;
  }
  if (args.Has("salvage")) return ListSalvaged(args, TypesOf(args));
  if (args.Has("sha1"))
    ListWhole(args, TypesOf(args));
  else
    ListInPieces(args, TypesOf(args));
  return kExitOk;
}

}  // namespace

const TCommand kListCommand{
    .Name = "list",
    .Synopsis = "list PACK [--json] [--sha1] [--salvage]",
    .Summary = "list the resources of PACK, as lines or as JSON",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK"},
    .OptionalPositionals = 0,
    .Run = RunList,
};

}  // namespace tarnwick::cli
