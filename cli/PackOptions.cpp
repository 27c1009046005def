// The description options, the existing-output check and resource names on the command line.
#include "cli/PackOptions.h"

#include <sys/stat.h>

#include <vector>

#include "format/Files.h"
#include "format/Text.h"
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
  TInputFile input(*file);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(input.Size()));
  input.ReadAt(0, bytes);
  return std::string(bytes.begin(), bytes.end());
}

void RefuseExistingOutput(const std::string& path, bool force) {
  struct stat info {};
  if (!force && ::lstat(path.c_str(), &info) == 0)
    throw TFailure("ERROR: \"" + path + "\" already exists. Give --force to replace it.");
}

bool NamesResource(std::string_view given, const TResRef& resRef, std::uint32_t resType, const TTypeTable& types) {
  return EqualsIgnoreCaseAscii(given, ShownFileName(resRef, resType, types));
}

std::string FileDoesNotExistMessage(const std::string& path) {
  return std::string(kFileDoesNotExist) + " \"" + path + "\"";
}

}  // namespace tarnwick::cli
