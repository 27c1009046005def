// tarnwick-cli info: everything a pack's header and lists say, as stored.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <string>

#include "analysis/Layout.h"
#include "archive/KeyPack.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "format/Bytes.h"
#include "format/KeyBif.h"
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
    "Of a key file of the base game it prints its header's fields, each BIF of its file table (name,\n"
    "size, drives) and where it was found, and the resources' bytes; in JSON {\"path\", \"size\",\n"
    "\"signature\", \"version\", \"bif_count\", \"key_count\", \"offsets\": {\"files\", \"keys\"},\n"
    "\"build_year\", \"build_day\", \"bifs\": [{\"name\", \"size\", \"drives\", \"found\"}],\n"
    "\"resource_bytes\", \"refusal\"}.\n"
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

// What a key file of the base game says, as stored, and where its BIFs were found: the header's
// fields, then each BIF of the file table. Bytes 32 to 63 are reserved.
int ShowKeyInfo(const std::string& path, bool asJson) {
  const TInputFile file(PathFromUtf8(path));
  TRead<TKeyFile> read = ReadKey(file);
  if (read.Refused()) throw TFailure(NotValidPackMessage(path, read.Reason()));
  const TKeyFile& key = read.Value;
  std::array<unsigned char, 24> header{};
  file.ReadAt(0, header);
  // The BIFs as found, by their index in the file table; what kept them from being read, if anything.
  std::vector<std::optional<std::string>> found(key.Bifs.size());
  std::optional<std::string> refusal;
  std::uint64_t resourceBytes = 0;
  try {
    const TRead<TKeyPack> pack = archive::ReadBaseGameKey(PathFromUtf8(path));
    if (pack.Refused()) refusal = pack.Reason();
    for (std::size_t i = 0; !refusal && i < key.Resources.size(); ++i) {
      found[key.Resources[i].Bif()] = Utf8Of(pack.Value.BifPaths[pack.Value.BifOf[i]]);
      resourceBytes += pack.Value.Contents.Entries[i].ResourceSize;
    }
  } catch (const TFileError& error) {
    refusal = error.what();
  }
  const std::string signature = Visible(std::string(reinterpret_cast<const char*>(header.data()), 4));
  const std::string version = Visible(std::string(reinterpret_cast<const char*>(header.data() + 4), 4));
  if (asJson) {
    TJsonWriter json;
    json.BeginObject()
        .Member("path", path)
        .Member("size", file.Size())
        .Member("signature", signature)
        .Member("version", version)
        .Member("bif_count", key.Bifs.size())
        .Member("key_count", key.Resources.size());
    json.Key("offsets").BeginObject().Member("files", Le32(&header[16])).Member("keys", Le32(&header[20])).End();
    json.Member("build_year", key.BuildYear).Member("build_day", key.BuildDay).Key("bifs").BeginArray();
    for (std::size_t b = 0; b < key.Bifs.size(); ++b)
      json.BeginObject()
          .Member("name", Cp1252ToUtf8(key.Bifs[b].FileName))
          .Member("size", key.Bifs[b].FileSize)
          .Member("drives", std::uint32_t{key.Bifs[b].Drives})
          .Member("found", found[b])
          .End();
    std::optional<std::uint64_t> bytes;
    if (!refusal) bytes = resourceBytes;
    json.End().Member("resource_bytes", bytes).Member("refusal", refusal).End().Finish();
  } else {
    std::string text;
    auto line = [&](std::string_view name, const std::string& value) {
      text += std::string(name) + ": " + value + "\n";
    };
    line("path", VisibleText(path));
    line("size", std::to_string(file.Size()));
    line("signature", "\"" + signature + "\"");
    line("version", "\"" + version + "\"");
    line("BIFCount", std::to_string(key.Bifs.size()));
    line("KeyCount", std::to_string(key.Resources.size()));
    line("OffsetToFileTable", std::to_string(Le32(&header[16])));
    line("OffsetToKeyTable", std::to_string(Le32(&header[20])));
    line("build year", std::to_string(key.BuildYear));
    line("build day", std::to_string(key.BuildDay));
    for (std::size_t b = 0; b < key.Bifs.size(); ++b)
      line("BIF " + std::to_string(b), "\"" + Visible(key.Bifs[b].FileName) + "\", " +
                                           std::to_string(key.Bifs[b].FileSize) + " bytes, drives " +
                                           std::to_string(key.Bifs[b].Drives) + ", " +
                                           (found[b] ? "found at \"" + VisibleText(*found[b]) + "\""
                                                     : std::string(refusal ? "not read" : "no resource lies in it")));
    line("resource bytes", refusal ? "-" : std::to_string(resourceBytes));
    Print(text);
  }
  if (refusal) throw TFailure(NotValidPackMessage(path, *refusal));
  return kExitNothingFound;
}

int ShowInfo(const TParsedArgs& args) {
  const std::string& path = args.Positional[0];
  if (archive::IsKeyFile(PathFromUtf8(path))) return ShowKeyInfo(path, args.Has("json"));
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
