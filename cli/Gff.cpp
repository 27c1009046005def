// tarnwick-cli gff: a GFF file (or a pack's GFF resource) as JSON, JSON back to GFF, one field.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/Commands.h"
#include "cli/PackOptions.h"
#include "contents/Gff.h"
#include "contents/GffJson.h"
#include "contents/GffWriter.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "format/PackReader.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

// The largest GFF file or JSON text taken: far above any area or module the game writes.
constexpr std::uint64_t kMaxGffBytes = contents::kMaxGffSize;
constexpr std::uint64_t kMaxJsonBytes = 1ull << 30;

const std::string kHelp =
    "Usage: tarnwick-cli gff to-json FILE [OUT]\n"
    "       tarnwick-cli gff to-json PACK NAME.EXT [OUT]\n"
    "       tarnwick-cli gff from-json JSON OUT\n"
    "       tarnwick-cli gff get FILE PATH\n"
    "\n"
    "to-json writes the GFF file FILE (module.ifo, an area, a blueprint, a dialogue ...), or the\n"
    "resource NAME.EXT of the pack PACK, as JSON: to OUT, or to standard output without it. Each\n"
    "struct is an object whose members are its fields in order, each {\"type\": ..., \"value\": ...};\n"
    "the top level has \"__data_type\" (the file type), every other struct \"__struct_id\"; a list is\n"
    "an array of structs, a localized string {\"id\": STRREF, \"0\": TEXT, ...}, a VOID's bytes are\n"
    "base64 in \"value64\". Floats and doubles keep every bit.\n"
    "\n"
    "from-json writes the GFF file OUT from such JSON (JSON \"-\": standard input). JSON made by\n"
    "to-json from a file the game's tools wrote gives that file's bytes again.\n"
    "\n"
    "get prints the value of one field of the GFF file FILE, named by its path: labels joined by\n"
    "'.', a list's element by [N], as Mod_HakList[0].Mod_Hak. Numbers and strings are printed as\n"
    "they are, structs, lists and localized strings as JSON.\n"
    "\n"
    "Files of more than 256 MiB, and JSON of more than 1 GiB, are refused. OUT is written whole\n"
#ifdef _WIN32
    "beside itself and then put in place, keeping the attributes and access rights of a file it\n"
    "replaces; a file with the read-only attribute is not replaced.\n"
#else
    "beside itself and then put in place, keeping the bits and owner of a file it replaces.\n"
#endif
    "\n"
    "Options:\n"
    + std::string(kExtendedTypesHelp) +
    "              (for NAME.EXT)\n" +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 done; 1 a file cannot be read, is not a GFF file or not such JSON, PACK holds\n"
    "no NAME.EXT, or PATH names no field; 2 usage error.\n";

[[noreturn]] void Usage(const std::string& message) { throw TUsageError(message, "gff"); }

// Bytes of the file at `path`, refused past `limit`.
std::vector<unsigned char> ReadWhole(const std::string& path, std::uint64_t limit, const char* what) {
  const TInputFile file(PathFromUtf8(path));
  if (file.Size() > limit)
    throw TFailure("\"" + path + "\" has " + std::to_string(file.Size()) + " bytes, more than a " + what +
                   " may have (" + std::to_string(limit >> 20) + " MiB)");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.Size()));
  file.ReadAt(0, bytes);
  return bytes;
}

std::string ReadStandardInput(std::uint64_t limit) {
  std::string text;
  std::vector<char> piece(1 << 16);
  while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), stdin)) {
    if (text.size() + got > limit)
      throw TFailure("the standard input holds more than " + std::to_string(limit >> 20) + " MiB of JSON");
    text.append(piece.data(), got);
  }
  if (std::ferror(stdin)) throw TFailure("the standard input could not be read");
  return text;
}

bool LooksLikeGff(const std::vector<unsigned char>& head) {
  if (head.size() < 8) return false;
  std::string version(reinterpret_cast<const char*>(head.data()) + 4, 4);
  for (char& c : version)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return version == "V3.2";
}

contents::TGff ParseGff(const std::vector<unsigned char>& bytes, const std::string& name) {
  TRead<contents::TGff> read = contents::ReadGff(bytes);
  if (read.Refused()) throw TFailure("\"" + name + "\" is " + read.Reason());
  return std::move(read.Value);
}

// The GFF bytes that to-json's FILE, or PACK and NAME.EXT, name; `rest` is what follows them.
std::vector<unsigned char> GffSource(const TParsedArgs& args, std::string& shown, std::size_t& rest) {
  const std::string& path = args.Positional[1];
  const TInputFile head(PathFromUtf8(path));
  std::vector<unsigned char> start(static_cast<std::size_t>(std::min<std::uint64_t>(head.Size(), 8)));
  head.ReadAt(0, start);
  if (LooksLikeGff(start) || args.Positional.size() < 3) {
    shown = path;
    rest = 2;
    return ReadWhole(path, kMaxGffBytes, "GFF file");
  }
  const std::string& name = args.Positional[2];
  const TPackContents pack = ReadPackOrFail(path);
  const TTypeTable& types = TypesOf(args);
  for (const TPackEntry& entry : pack.Entries)
    if (NamesResource(name, entry.ResRef, entry.ResType, types)) {
      std::vector<unsigned char> bytes = ReadResourceContents(TInputFile(PathFromUtf8(path), pack.Stamp), entry, name,
                                                              TContentLimit{kMaxGffBytes, "a GFF file"});
      shown = name;
      rest = 3;
      return bytes;
    }
  throw TFailure("\"" + path + "\" holds no resource named \"" + name + "\"");
}

void WriteOut(const std::string& out, std::span<const unsigned char> bytes) {
  TReplacingOutput output(PathFromUtf8(out));
  output.File().Append(bytes);
  output.Commit();
}

int ToJson(const TParsedArgs& args) {
  if (args.Positional.size() < 2 || args.Positional.size() > 4) Usage("gff to-json takes FILE [OUT] or PACK NAME.EXT [OUT]");
  std::string shown;
  std::size_t rest = 0;
  const std::vector<unsigned char> bytes = GffSource(args, shown, rest);
  if (args.Positional.size() > rest + 1) Usage("gff to-json takes FILE [OUT] or PACK NAME.EXT [OUT]");
  std::string json;
  try {
    json = contents::GffToJson(ParseGff(bytes, shown));
  } catch (const contents::TGffJsonError& error) {
    throw TFailure("\"" + shown + "\" cannot be written as JSON: " + error.what());
  }
  if (args.Positional.size() == rest + 1)
    WriteOut(args.Positional[rest], std::span(reinterpret_cast<const unsigned char*>(json.data()), json.size()));
  else
    Print(json);
  return kExitOk;
}

int FromJson(const TParsedArgs& args) {
  if (args.Positional.size() != 3) Usage("gff from-json takes JSON OUT");
  const std::string& source = args.Positional[1];
  std::string standardInput;
  std::vector<unsigned char> bytes;
  if (source == "-")
    standardInput = ReadStandardInput(kMaxJsonBytes);
  else
    bytes = ReadWhole(source, kMaxJsonBytes, "JSON text");
  const std::string_view text = source == "-" ? std::string_view(standardInput)
                                              : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string shown = source == "-" ? "the standard input" : "\"" + source + "\"";
  std::vector<unsigned char> gff;
  try {
    gff = contents::WriteGff(contents::GffFromJson(text));
  } catch (const contents::TGffJsonError& error) {
    throw TFailure(shown + " is not the JSON of a GFF file: " + error.what());
  } catch (const contents::TGffWriteError& error) {
    throw TFailure(shown + " cannot be written as a GFF file: " + error.what());
  }
  WriteOut(args.Positional[2], gff);
  return kExitOk;
}

int Get(const TParsedArgs& args) {
  if (args.Positional.size() != 3) Usage("gff get takes FILE PATH");
  const std::string& path = args.Positional[1];
  const contents::TGff gff = ParseGff(ReadWhole(path, kMaxGffBytes, "GFF file"), path);
  const contents::TGffField* field = nullptr;
  try {
    field = contents::FindPath(gff, args.Positional[2]);
  } catch (const contents::TGffJsonError& error) {
    Usage(error.what());
  }
  if (!field) throw TFailure("\"" + path + "\" has no field " + VisibleText(args.Positional[2]));
  if (const auto* text = std::get_if<contents::TGffExoString>(&field->Value))
    Print(VisibleText(Cp1252ToUtf8(text->Text)) + "\n");
  else if (const auto* resRef = std::get_if<contents::TGffResRef>(&field->Value))
    Print(VisibleText(Cp1252ToUtf8(resRef->Text)) + "\n");
  else if (std::holds_alternative<contents::TGffVoid>(field->Value)) {
    const std::string json = contents::GffValueJson(gff, *field);  // "BASE64"
    Print(json.substr(1, json.size() - 2) + "\n");
  } else {
    try {
      Print(contents::GffValueJson(gff, *field) + "\n");
    } catch (const contents::TGffJsonError& error) {
      throw TFailure(error.what());
    }
  }
  return kExitOk;
}

int RunGff(const TParsedArgs& args) {
  const std::string& action = args.Positional[0];
  if (action == "to-json") return ToJson(args);
  if (action == "from-json") return FromJson(args);
  if (action == "get") return Get(args);
  Usage("unknown gff action \"" + action + "\" (to-json, from-json or get)");
}

// FILE, PACK or JSON; NAME.EXT, get's PATH and the OUT written are not.
bool NamesFiles(std::span<const std::string>, std::size_t index) { return index == 1; }

}  // namespace

const TCommand kGffCommand{
    .Name = "gff",
    .Synopsis = "gff to-json FILE|PACK NAME.EXT [OUT] | from-json JSON OUT | get FILE PATH",
    .Summary = "write a GFF file as JSON, JSON as a GFF file, or print one field",
    .Help = kHelp,
    .Options = {},
    .PositionalNames = {"ACTION"},
    .OptionalPositionals = 3,
    .Run = RunGff,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
