// Conversions between the logic's texts (UTF-8, single-byte names and descriptions, native paths)
// and the strings the widgets show.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "format/PackLayout.h"

namespace tarnwick::ui {

QString FromUtf8(std::string_view text);
std::string ToUtf8(const QString& text);

// A description held with CR LF line breaks, as a text box shows it (one LF per line break), and back.
QString DescriptionForDisplay(std::string_view singleByteDescription);
// "MOD V1.0", "HAK E1.0": a pack's FileType (as stored, its blank dropped) and version.
QString PackKindText(const TPackFormat& format);
// `number` with a comma between each group of three digits: "12,431".
QString Grouped(std::uint64_t number);
// `bytes` in the unit that keeps the number short, to a tenth: "1 byte", "512 bytes", "4.3 MiB".
QString ShortSize(std::uint64_t bytes);
// `count` grouped, a space, and `one` when it is 1 or `many` otherwise: "1 resource", "1,024 copies".
QString Counted(std::uint64_t count, const char* one, const char* many);
QString CrLfToLf(const QString& text);
QString LfToCrLf(const QString& text);

// A file system path of the logic (its native bytes on POSIX, UTF-8 on Windows) as the widgets
// show it, and a path the widgets gave (a file dialog's, a dropped file's) as the logic's. On
// Windows the separators are the system's "\\".
QString FromPath(std::string_view nativePath);
QString FromFsPath(const std::filesystem::path& path);
std::string ToPath(const QString& path);

// "HAK Pack|*.HAK|All Files|*.*" as a file dialog's name filters. Every pattern matches its
// extension in either letter case, and "*.*" matches every file, also one without a dot.
QString QtFilter(std::string_view pipeFilter);

}  // namespace tarnwick::ui
