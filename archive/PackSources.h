// The loose files a new pack is made of: files named one by one and every file below a directory,
// judged as injected files are, in the order they go into the pack.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "archive/HAKFile.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "prompt/Prompter.h"

namespace tarnwick::archive {

struct TSourceRules {
  TInjectRules Inject;  // how each file is judged
  TTypeTable Types = StandardTypes();
  TPackFormat Format;        // of the pack to be written: how long its names may be
  bool FollowLinks = false;  // links below a directory are followed instead of left out
  bool Sort = false;         // every file in the canonical order, the ones named one by one too
  bool Strict = false;       // what a directory's walk leaves out refuses the whole instead
};

// What the walk of the directories left out.
struct TLeftOut {
  std::size_t Hidden = 0;       // names beginning with "." (a hidden folder counts once)
  std::size_t UnknownType = 0;  // no extension, or one that names no type (or a pack's own)
  std::size_t Links = 0;        // not followed (or, followed, leading back into a folder above)
  std::size_t Other = 0;        // pipes, sockets, devices
  std::size_t Again = 0;        // followed links to a folder the walk has taken already
  std::size_t Total() const { return Hidden + UnknownType + Links + Other + Again; }
};

struct TPackSources {
  bool Refused = false;                 // some file was refused; each told through the prompter
  // In pack order, each read from its loose file with the size found (only as the file judged,
  // when the rules say so).
  std::vector<TOutputResource> Resources;
  TLeftOut LeftOut;
};

// Every input in the order given: a file as it is named, a directory as every file below it
// (recursively) in the canonical order, by name with ASCII letter case ignored, then by type
// number. A file of a directory that is hidden, a link (unless followed), not a regular
// file or of an unknown type is left out and counted, or with Strict refused by name. Two files that
// give one name and type are refused, naming both paths.
TPackSources CollectSources(std::span<const std::string> inputs, const TSourceRules& rules, IPrompter& prompter);

// The line that tells what was left out: "Left out 2 hidden files and 1 file of unknown type."
std::string LeftOutLine(const TLeftOut& leftOut);

}  // namespace tarnwick::archive
