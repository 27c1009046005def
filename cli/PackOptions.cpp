// The description options, the existing-output check and resource names on the command line.
#include "cli/PackOptions.h"

#include <filesystem>
#include <vector>

#include "format/Text.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::cli {

std::optional<std::string> DescriptionOption(const TParsedArgs& args, const std::string& command) {
  const std::optional<std::string> text = args.Value(kDescriptionOption.Name);
  const std::optional<std::string> file = args.Value(kDescriptionFileOption.Name);
  if (text && file) throw TUsageError("give either --description or --description-file, not both", command);
  if (text) {
    std::optional<std::string> stored = Utf8ToCp1252(*text);
    if (!stored) throw TFailure(kDescriptionNotStorable);
    return stored;
  }
  if (!file) return std::nullopt;
  TInputFile input(PathFromUtf8(*file));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(input.Size()));
  input.ReadAt(0, bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string FileTypeForName(const std::string& path) {
  const std::string ext = ToUpperAscii(Utf8Of(PathFromUtf8(path).extension()));
  if (ext == ".ERF") return "ERF ";
  if (ext == ".MOD" || ext == ".NWM") return "MOD ";
  if (ext == ".SAV") return "SAV ";
  return "HAK ";
}

std::optional<TCompression> CompressOption(const TParsedArgs& args, const std::string& command) {
  const std::optional<std::string> compress = args.Value(kCompressOption.Name);
  if (!compress) return std::nullopt;
  if (*compress == "none") return TCompression::None;
  if (*compress == "zstd") return TCompression::Zstd;
  throw TUsageError("--compress takes none or zstd (zlib is read, not written), not \"" + *compress + "\"", command);
}

TWriteFormat OutputFormatOf(const TParsedArgs& args, const std::string& out, const std::string& command,
                            bool v11Allowed) {
  TWriteFormat format;
  format.Format.FileType = FileTypeForName(out);
  if (const std::optional<std::string> type = args.Value(kTypeOption.Name)) {
    const std::string upper = ToUpperAscii(*type);
    if (upper != "HAK" && upper != "ERF" && upper != "MOD" && upper != "SAV")
      throw TUsageError("--type takes hak, erf, mod or sav, not \"" + *type + "\"", command);
    format.Format.FileType = upper + " ";
  }
  const std::string version = args.Value(kFormatOption.Name).value_or("v1");
  if (version == "v1") {
    format.Format.Version = TPackVersion::V10;
  } else if (version == "e1") {
    format.Format.Version = TPackVersion::E10;
  } else if (version == "v1.1" && v11Allowed) {
    format.Format.Version = TPackVersion::V11;
  } else {
    throw TUsageError("--format takes v1" +
                          std::string(v11Allowed ? ", e1 or v1.1" : " or e1 (v1.1 is written by create)") + ", not \"" +
                          version + "\"",
                      command);
  }
  format.Format.FileVersion = VersionName(format.Format.Version);
  const std::optional<TCompression> compress = CompressOption(args, command);
  if (compress && format.Format.Version != TPackVersion::E10)
    throw TUsageError("--compress needs --format e1: only E1.0 packs hold compressed resources", command);
  format.Compress = compress.value_or(TCompression::None);
  return format;
}

void RefuseExistingOutput(const std::string& path, bool force) {
  const TPlacedAttributes attributes = AttributesFor(PathFromUtf8(path));
  // A device's name is no file that exists: refused as what it is.
  if (attributes.Reserved) RefuseUnlessReplaceable(attributes, PathFromUtf8(path));
  if (!force && attributes.TargetExists)
    throw TFailure("ERROR: \"" + path + "\" already exists. Give --force to replace it.");
}

bool NamesResource(std::string_view given, const TResRef& resRef, std::uint32_t resType, const TTypeTable& types) {
  return EqualsIgnoreCaseAscii(given, ShownFileName(resRef, resType, types));
}

std::string FileDoesNotExistMessage(const std::string& path) {
  return std::string(kFileDoesNotExist) + " \"" + path + "\"";
}

}  // namespace tarnwick::cli
