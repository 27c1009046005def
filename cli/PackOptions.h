// Options and checks that several subcommands share: the description, an output that exists
// already, and resources named by their file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "format/PackLayout.h"

namespace tarnwick::cli {

// The option specs of --description TEXT and --description-file FILE.
inline constexpr TOptionSpec kDescriptionOption{"description", true};
inline constexpr TOptionSpec kDescriptionFileOption{"description-file", true};

// The description the options give, as single bytes: TEXT converted from UTF-8 to windows-1252,
// or FILE's bytes whole. Nothing when neither is given. Both together are a usage error of
// `command`; TEXT that windows-1252 cannot hold is refused with kDescriptionNotStorable (TFailure);
// a FILE that cannot be read throws TFileError.
std::optional<std::string> DescriptionOption(const TParsedArgs& args, const std::string& command);

// Refuses (TFailure) when anything, a dangling link included, is at `path` and `force` is false.
void RefuseExistingOutput(const std::string& path, bool force);

// True when the command-line name `given` names the resource's file name as the lists show it
// (UTF-8, named by `types`), ASCII letter case ignored.
bool NamesResource(std::string_view given, const TResRef& resRef, std::uint32_t resType, const TTypeTable& types);

// The refusal of a file named on the command line that is not there.
std::string FileDoesNotExistMessage(const std::string& path);

}  // namespace tarnwick::cli
