// The text conversions at the boundary between the logic and the widgets.
#include "ui/UiText.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>

#include "platform/File.h"
#include "format/Text.h"

namespace tarnwick::ui {
namespace {

const QLocale& English() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

}  // namespace

QString Grouped(std::uint64_t number) { return English().toString(static_cast<qulonglong>(number)); }

QString ShortSize(std::uint64_t bytes) {
  if (bytes < 1024) return Counted(bytes, "byte", "bytes");
  return English().formattedDataSize(static_cast<qint64>(bytes), 1);
}

QString Counted(std::uint64_t count, const char* one, const char* many) {
  return Grouped(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}


QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string ToUtf8(const QString& text) { return text.toStdString(); }

QString CrLfToLf(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result;
}

QString LfToCrLf(const QString& text) {
  QString result = text;
  result.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return result;
}

QString DescriptionForDisplay(std::string_view singleByteDescription) {
  return CrLfToLf(FromUtf8(Cp1252ToUtf8(singleByteDescription)));
}

QString PackKindText(const TPackFormat& format) {
  return FromUtf8(Cp1252ToUtf8(format.FileType)).trimmed() + QLatin1Char(' ') + FromUtf8(format.FileVersion).trimmed();
}

QString FromPath(std::string_view nativePath) {
#ifdef _WIN32
  return QDir::toNativeSeparators(FromUtf8(nativePath));
#else
  return QFile::decodeName(QByteArray(nativePath.data(), static_cast<qsizetype>(nativePath.size())));
#endif
}

QString FromFsPath(const std::filesystem::path& path) { return FromPath(Utf8Of(path)); }

std::string ToPath(const QString& path) {
#ifdef _WIN32
  return ToUtf8(QDir::toNativeSeparators(path));
#else
  return QFile::encodeName(path).toStdString();
#endif
}

namespace {

// "*.HAK" -> "*.HAK *.hak"; "*.*" -> "*".
QString Patterns(const QString& patterns) {
  QStringList result;
  for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    if (pattern == QStringLiteral("*.*")) {
      result << QStringLiteral("*");
      continue;
    }
    for (const QString& variant : {pattern, pattern.toUpper(), pattern.toLower()})
      if (!result.contains(variant)) result << variant;
  }
  return result.join(QLatin1Char(' '));
}

}  // namespace

QString QtFilter(std::string_view pipeFilter) {
  const QStringList parts = FromUtf8(pipeFilter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // A name that spells out its patterns is shown as it is (Qt's own dialog matches the patterns
    // in either letter case).
    if (parts[i].endsWith(QLatin1Char(')')))
      filters << parts[i];
    else
      filters << QStringLiteral("%1 (%2)").arg(parts[i], Patterns(parts[i + 1]));
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace tarnwick::ui
