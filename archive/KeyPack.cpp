// The key file as a read-only pack.
#include "archive/KeyPack.h"

#include <array>
#include <system_error>

#include "format/Text.h"
#include "platform/File.h"

namespace tarnwick::archive {

bool IsKeyFile(const std::filesystem::path& path) {
  std::array<unsigned char, 4> signature{};
  try {
    const TInputFile file(path);
    if (file.ReadSomeAt(0, signature) < signature.size()) return false;
  } catch (const TFileError&) {
    return false;
  }
  return ToUpperAscii(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())) == "KEY ";
}

TRead<TKeyPack> ReadBaseGameKey(const std::filesystem::path& path) {
  // Whole, so that a key named from within its own folder still has the folder above it.
  std::error_code error;
  std::filesystem::path whole = std::filesystem::absolute(path, error);
  if (error) whole = path;
  return ReadKeyPack(whole, whole.parent_path());
}

std::string KeyReadOnlyMessage(const std::string& path) {
  return "ERROR: \"" + VisibleText(path) +
         "\" is a key file of the base game, which is only read: its resources can be listed, looked at and "
         "extracted, but it is never changed or written.";
}

}  // namespace tarnwick::archive
