// tarnwick-cli info: everything a pack's header and lists say, as stored.
#include <algorithm>
#include <string>

#include "analysis/Layout.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"}};

constexpr char kHelp[] =
    "Usage: tarnwick-cli info PACK [--json]\n"
    "\n"
    "Prints everything the header and the lists of the HAK pack PACK say, as stored, also what\n"
    "the desktop program never reads: the signature and version, LanguageCount,\n"
    "LocalizedStringSize, EntryCount, the three offsets, the build year, build day and\n"
    "description string reference of bytes 32 to 43 and whether the other reserved bytes are\n"
    "zero, every localized string (language, size, text), the file's size, the resources' bytes\n"
    "and the bytes that nothing covers. A string that runs past the end of the file is reported,\n"
    "not read.\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON object instead:\n"
    "              {\"path\", \"size\", \"signature\", \"version\", \"language_count\",\n"
    "              \"localized_string_size\", \"entry_count\", \"offsets\": {\"strings\", \"keys\",\n"
    "              \"resources\"}, \"build_year\", \"build_day\", \"description_strref\",\n"
    "              \"reserved_zero\", \"strings\": [{\"language\", \"size\", \"text\"}],\n"
    "              \"resource_bytes\", \"unused_bytes\", \"refusal\"}\n"
    "              (null where the file does not hold the value; a string that is not read has\n"
    "              the text null and says why in \"refused\")\n"
    "  --extended-types\n"
    "              taken as by every command; info names no resource types\n"
    "  -h, --help  show this help\n"
    "\n"
    "Texts are single-byte windows-1252, printed as UTF-8 with control characters escaped.\n"
    "Exit status: 0 shown; 2 usage error, PACK cannot be read, is not a HAK pack, or holds a block\n"
    "that runs past its end (what can be read is still shown, the reason goes to standard error).\n";

bool ReservedZero(const THeader& header) {
  return std::all_of(header.Reserved.begin(), header.Reserved.end(), [](unsigned char byte) { return byte == 0; });
}

// E1.0's OID as 48 lower-case hexadecimal digits, byte by byte.
std::string HexOf(const TOid& oid) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : oid) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

std::string Field(const std::optional<std::uint32_t>& value) { return value ? std::to_string(*value) : "-"; }

std::string Visible(std::string_view singleByte) { return VisibleText(Cp1252ToUtf8(singleByte)); }

void PrintText(const std::string& path, const analysis::TPackLayout& layout) {
  const THeader& header = layout.Header;
  std::string text;
  auto line = [&](std::string_view name, const std::string& value) {
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  };
  line("path", VisibleText(path));
  line("size", std::to_string(header.FileSize));
  line("signature", "\"" + Visible(header.FileType) + "\"");
  line("version", "\"" + Visible(header.FileVersion) + "\"");
  line("LanguageCount", std::to_string(header.LanguageCount));
  line("LocalizedStringSize", std::to_string(header.LocalizedStringSize));
  line("EntryCount", std::to_string(header.EntryCount));
  line("OffsetToLocalizedString", std::to_string(header.OffsetToLocalizedString));
  line("OffsetToKeyList", std::to_string(header.OffsetToKeyList));
  line("OffsetToResourceList", std::to_string(header.OffsetToResourceList));
  line("build year", Field(header.BuildYear));
  line("build day", Field(header.BuildDay));
  if (header.Oid) line("OID", HexOf(*header.Oid));
  line("description string reference", Field(header.DescriptionStrRef));
  line("reserved bytes",
       std::to_string(header.Reserved.size()) + (ReservedZero(header) ? ", all zero" : ", not all zero"));
  for (std::size_t i = 0; i < layout.Strings.Value.size(); ++i) {
    const TLocalizedString& string = layout.Strings.Value[i];
    line("string " + std::to_string(i), "language " + std::to_string(string.LanguageID) + ", " +
                                            std::to_string(string.StringSize) + " bytes: \"" + Visible(string.Text) +
                                            "\"");
  }
  if (layout.Strings.Refusal)
    line("string " + std::to_string(layout.Strings.Value.size()), VisibleText(layout.Strings.Refusal->Reason));
  if (layout.ListRefusal) {
    line("resources", VisibleText(layout.ListRefusal->Reason));
  } else {
    line("resource bytes", std::to_string(layout.ResourceBytes()));
  }
  const std::optional<std::uint64_t> unused = layout.UnusedBytes();
  line("unused bytes", unused ? std::to_string(*unused) : "-");
  Print(text);
}

void PrintJson(const std::string& path, const analysis::TPackLayout& layout) {
  const THeader& header = layout.Header;
  TJsonWriter json;
  json.BeginObject()
      .Member("path", path)
      .Member("size", header.FileSize)
      .Member("signature", Cp1252ToUtf8(header.FileType))
      .Member("version", Cp1252ToUtf8(header.FileVersion))
      .Member("language_count", header.LanguageCount)
      .Member("localized_string_size", header.LocalizedStringSize)
      .Member("entry_count", header.EntryCount);
  json.Key("offsets")
      .BeginObject()
      .Member("strings", header.OffsetToLocalizedString)
      .Member("keys", header.OffsetToKeyList)
      .Member("resources", header.OffsetToResourceList)
      .End();
  json.Member("build_year", header.BuildYear)
      .Member("build_day", header.BuildDay)
      .Member("description_strref", header.DescriptionStrRef)
      .Member("reserved_zero", ReservedZero(header));
  std::optional<std::string> oid;
  if (header.Oid) oid = HexOf(*header.Oid);
  json.Member("oid", oid);
  json.Key("strings").BeginArray();
  for (const TLocalizedString& string : layout.Strings.Value)
    json.BeginObject()
        .Member("language", string.LanguageID)
        .Member("size", string.StringSize)
        .Member("text", Cp1252ToUtf8(string.Text))
        .End();
  if (const auto& refusal = layout.Strings.Refusal) {
    std::optional<std::uint64_t> size;
    if (refusal->Field == "StringSize") size = refusal->Size;
    json.BeginObject()
        .Key("language")
        .Null()
        .Member("size", size)
        .Key("text")
        .Null()
        .Member("refused", refusal->Reason)
        .End();
  }
  json.End();
  std::optional<std::uint64_t> resourceBytes;
  if (!layout.ListRefusal) resourceBytes = layout.ResourceBytes();
  std::optional<std::string_view> refusalReason;
  if (const TRefusal* refusal = layout.ReaderRefusal()) refusalReason = refusal->Reason;
  json.Member("resource_bytes", resourceBytes)
      .Member("unused_bytes", layout.UnusedBytes())
      .Member("refusal", refusalReason)
      .End()
      .Finish();
}

int ShowInfo(const TParsedArgs& args) {
  const std::string& path = args.Positional[0];
  TInputFile file(PathFromUtf8(path));
  const analysis::TPackLayout layout = analysis::ReadLayout(file);
  if (layout.HeaderRefusal) throw TFailure(NotValidPackMessage(path, layout.HeaderRefusal->Reason));
  if (args.Has("json"))
    PrintJson(path, layout);
  else
    PrintText(path, layout);
  if (const TRefusal* refusal = layout.ReaderRefusal()) throw TFailure(NotValidPackMessage(path, refusal->Reason));
  return kExitNothingFound;
}

int RunInfo(const TParsedArgs& args) { return RunPredicate(args, ShowInfo); }

}  // namespace

const TCommand kInfoCommand{
    .Name = "info",
    .Synopsis = "info PACK [--json]",
    .Summary = "show everything the header and lists of PACK say",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK"},
    .OptionalPositionals = 0,
    .Run = RunInfo,
};

}  // namespace tarnwick::cli
