// Options and checks that several subcommands share: the description, an output that exists
// already, and resources named by their file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "format/PackLayout.h"
#include "format/PackWriter.h"

namespace tarnwick::cli {

// The option specs of --description TEXT and --description-file FILE.
inline constexpr TOptionSpec kDescriptionOption{"description", true};
inline constexpr TOptionSpec kDescriptionFileOption{"description-file", true};

// The description the options give, as single bytes: TEXT converted from UTF-8 to windows-1252,
// or FILE's bytes whole. Nothing when neither is given. Both together are a usage error of
// `command`; TEXT that windows-1252 cannot hold is refused with kDescriptionNotStorable (TFailure);
// a FILE that cannot be read throws TFileError.
std::optional<std::string> DescriptionOption(const TParsedArgs& args, const std::string& command);

// The options that choose the kind of pack a command writes: --type hak|erf|mod|sav, --format
// v1|e1|v1.1, --compress none|zstd.
inline constexpr TOptionSpec kTypeOption{"type", true};
inline constexpr TOptionSpec kFormatOption{"format", true};
inline constexpr TOptionSpec kCompressOption{"compress", true};

// The FileType a pack named `path` gets: "HAK " for .hak, "ERF " for .erf, "MOD " for .mod and
// .nwm, "SAV " for .sav (letter case ignored), "HAK " for anything else.
std::string FileTypeForName(const std::string& path);

// The kind of pack `command` writes at `out`: the FileType of --type or else of OUT's name, the
// version of --format (V1.0 without it; V1.1 only where `v11Allowed`), and for E1.0 the compression
// of --compress (none without it). Usage errors throw TUsageError.
TWriteFormat OutputFormatOf(const TParsedArgs& args, const std::string& out, const std::string& command,
                            bool v11Allowed);

// --compress of `command`: nothing when it is not given.
std::optional<TCompression> CompressOption(const TParsedArgs& args, const std::string& command);

// Refuses (TFailure) when anything, a dangling link included, is at `path` and `force` is false;
// before that, on Windows, a device's name ("nul.hak") with TFileError, whatever `force` says.
void RefuseExistingOutput(const std::string& path, bool force);

// True when the command-line name `given` names the resource's file name as the lists show it
// (UTF-8, named by `types`), ASCII letter case ignored.
bool NamesResource(std::string_view given, const TResRef& resRef, std::uint32_t resType, const TTypeTable& types);

// The refusal of a file named on the command line that is not there.
std::string FileDoesNotExistMessage(const std::string& path);

}  // namespace tarnwick::cli
