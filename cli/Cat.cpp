// tarnwick-cli cat: writes one resource's bytes to standard output.
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/PackOptions.h"
#include "cli/PackOrKey.h"
#include "contents/Png.h"
#include "contents/Preview.h"
#include "contents/Texture.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"
#include "platform/Process.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"force"}, {"png"}};

const std::string kHelp =
    "Usage: tarnwick-cli cat PACK NAME.EXT [--png] [--force]\n"
    "\n"
    "Writes the bytes of the resource NAME.EXT of the pack PACK to standard output, exactly as the\n"
    "resource holds them. The resource is named as list shows it; letter case is ignored, and of\n"
    "two resources of one file name the first is written. PACK may be a key file of the base game,\n"
    "read with its BIFs as one pack.\n"
    "\n"
    "When standard output is a terminal, a resource that is not text (it holds a NUL or a control\n"
    "character other than tab, line breaks and form feed, C1 controls included: a byte 0x80 to 0x9F\n"
    "outside a UTF-8 character, or U+0080 to U+009F) is refused, so that it cannot garble or drive\n"
    "the terminal; redirect it to a file or a pipe, or give --force.\n"
    "\n"
    "With --png, a texture (dds: DXT1, DXT3, DXT5 and uncompressed; tga: plain and run-length;\n"
    "plt: its shades of all layers) is decoded as the previews decode it and written as a PNG\n"
    "image of 8-bit RGBA instead; a resource that does not decode is refused with the reason.\n"
    "\n"
    "Options:\n"
    "  --png       write the decoded texture as PNG\n"
    "  --force     write binary bytes to a terminal as well\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 written; 1 PACK cannot be read or is not a valid pack, it holds no resource\n"
    "NAME.EXT, binary bytes were refused for a terminal, or with --png the resource is not a texture\n"
    "that decodes; 2 usage error.\n";

// The resource decoded and encoded as PNG, bounded as a preview reads it.
std::vector<unsigned char> PngOf(const TSourcePath& file, const TPackEntry& entry, const std::string& name,
                                 const TTypeTable& types) {
  contents::TPreviewSource source;
  source.Title = name;
  source.Ext = ToLowerAscii(ResTypeToExt(entry.ResType, types).value_or(""));
  source.Path = file.Path();
  source.Stamp = file.Version();
  source.Entry = entry;
  const contents::TPreviewBytes read = contents::ReadPreviewBytes(source);
  if (read.TooLarge) throw TFailure("\"" + name + "\" is not converted to PNG: " + *read.TooLarge);
  TRead<contents::TImage> decoded = contents::DecodeTexture(source.Ext, read.Bytes);
  if (decoded.Refused())
    throw TFailure("\"" + name + "\" is not converted to PNG: " + decoded.Reason());
  return contents::EncodePng(decoded.Value);
}

int RunCat(const TParsedArgs& args) {
  const std::string& path = args.Positional[0];
  const std::string& name = args.Positional[1];
  const TTypeTable& types = TypesOf(args);
  const TReadablePack pack = ReadPackOrKeyOrFail(path);
  const std::vector<TPackEntry>& entries = pack.Contents.Entries;
  std::size_t index = 0;
  while (index < entries.size() && !NamesResource(name, entries[index].ResRef, entries[index].ResType, types)) ++index;
  if (index == entries.size()) throw TFailure("\"" + path + "\" holds no resource named \"" + name + "\"");
  const TPackEntry* found = &entries[index];
  // A key's resource lies in one of its BIFs.
  const TSourcePath& holder = pack.Files[pack.FileIndexOf(index)];

  if (args.Has("png")) {
    const std::vector<unsigned char> png = PngOf(holder, *found, name, types);
    if (!args.Has("force") && IsTerminal(1))
      throw TFailure("a PNG image is not written to a terminal (redirect the output, or give --force)");
    Print(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    return kExitOk;
  }
  const std::unique_ptr<TInputFile> opened = OpenSource(holder);
  const TInputFile& file = *opened;
  if (!args.Has("force") && IsTerminal(1)) {
    TTerminalTextCheck check;
    ReadResourceChunks(file, *found, [&](std::span<const unsigned char> piece) { return check.Feed(piece); });
    if (!check.Finish())
      throw TFailure("\"" + name +
                     "\" is not text: binary bytes are not written to a terminal (redirect the output, or give "
                     "--force)");
  }
  ReadResourceChunks(file, *found, [](std::span<const unsigned char> piece) {
    Print(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    return true;
  });
  return kExitOk;
}

// PACK; NAME.EXT is a resource's name.
bool NamesFiles(std::span<const std::string>, std::size_t index) { return index == 0; }

}  // namespace

const TCommand kCatCommand{
    .Name = "cat",
    .Synopsis = "cat PACK NAME.EXT [--png] [--force]",
    .Summary = "write the bytes of one resource to standard output",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK", "NAME.EXT"},
    .OptionalPositionals = 0,
    .Run = RunCat,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
