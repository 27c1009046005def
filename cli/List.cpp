// tarnwick-cli list: the resources of one pack, as display lines or as one JSON object.
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "format/PackReader.h"
#include "format/Sha1.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"}, {"sha1"}};

constexpr char kHelp[] =
    "Usage: tarnwick-cli list PACK [--json] [--sha1]\n"
    "\n"
    "Lists the resources of the HAK pack PACK in key-list order, one line each:\n"
    "  INDEX: NAME.EXT (SIZE)\n"
    "A type that has no extension in the type table is shown by its number.\n"
    "\n"
    "Options:\n"
    "  --sha1      add each resource's SHA-1 digest (forty hexadecimal digits) to its line, and\n"
    "              a member \"sha1\" to each resource in JSON; every resource is read once\n"
    "  --json      print one JSON object instead:\n"
    "              {\"description\": \"...\", \"resources\": [{\"index\": 0, \"name\": \"sword\",\n"
    "              \"type\": 2002, \"ext\": \"mdl\", \"offset\": 1234, \"size\": 512,\n"
    "              \"stored_size\": 512, \"compression\": \"none\"}, ...]}\n"
    "              \"description\" is the text as stored (up to its first NUL, LF line breaks),\n"
    "              \"ext\" is null for a type that is not in the table; \"size\" is the size\n"
    "              uncompressed, \"stored_size\" what the pack holds of it (E1.0 packs may hold\n"
    "              it compressed: \"zlib\" or \"zstd\").\n"
    "  --extended-types\n"
    "              name types by the extended table, which adds the types of the newer\n"
    "              engine releases (2060 ssf, 2080 png ...) to the fixed one\n"
    "  -h, --help  show this help\n"
    "\n"
    "Names and the description are single-byte windows-1252 text, printed as UTF-8.\n"
    "Exit status: 0 listed, 1 PACK cannot be read or is not a valid HAK pack, 2 usage error.\n";

// The SHA-1 of every resource, read from the version of the pack that was listed.
std::vector<std::string> Digests(const std::string& path, const TPackContents& pack) {
  const TInputFile file(PathFromUtf8(path), pack.Stamp);
  TResourceReader reader(file);
  std::vector<std::string> digests;
  digests.reserve(pack.Entries.size());
  for (const TPackEntry& entry : pack.Entries) {
    TSha1 digest;
    reader.Read(entry, [&](std::span<const unsigned char> piece) {
      digest.Update(std::as_bytes(piece));
      return true;
    });
    digests.push_back(Sha1Hex(digest.Final()));
  }
  return digests;
}

void PrintLines(const TPackContents& pack, const TTypeTable& types, const std::vector<std::string>& digests) {
  std::string line;
  for (std::size_t i = 0; i < pack.Entries.size(); ++i) {
    const TPackEntry& entry = pack.Entries[i];
    line = VisibleText(DisplayLine(i, entry.ResRef, entry.ResType, entry.ResourceSize, types));
    if (!digests.empty()) line += " " + digests[i];
    line += '\n';
    Print(line);
  }
}

void PrintJson(const TPackContents& pack, const TTypeTable& types, const std::vector<std::string>& digests) {
  TJsonWriter json;
  json.BeginObject().Member("description", Cp1252ToUtf8(pack.StoredDescription)).Key("resources").BeginArray();
  for (std::size_t i = 0; i < pack.Entries.size(); ++i) {
    const TPackEntry& entry = pack.Entries[i];
    ResourceMembers(json.BeginObject().Member("index", i), entry, types)
        .Member("offset", entry.OffsetToResource)
        .Member("size", entry.ResourceSize)
        .Member("stored_size", entry.StoredSize())
        .Member("compression", CompressionName(entry.Stored.Compression));
    if (!digests.empty()) json.Member("sha1", digests[i]);
    json.End();
  }
  json.End().End().Finish();
}

int RunList(const TParsedArgs& args) {
  TPackContents pack = ReadPackOrFail(args.Positional[0]);
  const std::vector<std::string> digests =
      args.Has("sha1") ? Digests(args.Positional[0], pack) : std::vector<std::string>{};
  if (args.Has("json"))
    PrintJson(pack, TypesOf(args), digests);
  else
    PrintLines(pack, TypesOf(args), digests);
  return kExitOk;
}

}  // namespace

const TCommand kListCommand{
    .Name = "list",
    .Synopsis = "list PACK [--json] [--sha1]",
    .Summary = "list the resources of PACK, as lines or as JSON",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK"},
    .OptionalPositionals = 0,
    .Run = RunList,
};

}  // namespace tarnwick::cli
