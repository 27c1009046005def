// Reading and decoding a copy for the preview, on any thread, and marking what two copies differ in.
#include "ui/Preview.h"

#include <QAbstractTableModel>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include "analysis/DeepDiff.h"
#include "contents/GffJson.h"
#include "contents/Png.h"
#include "contents/Texture.h"
#include "format/Text.h"
#include "ui/ListModels.h"
#include "platform/Place.h"
#include "prompt/Prompter.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

namespace {

using contents::TViewer;


QString Bytes(std::uint64_t size) { return QStringLiteral("%L1 bytes").arg(size); }

void AsHex(TPreviewSide& side, const std::vector<unsigned char>& bytes, std::uint64_t size, const QString& reason) {
  side.Viewer = TViewer::Hex;
  side.Reason = reason;
  side.Text = QString::fromLatin1(contents::HexDump(bytes));
  if (size > bytes.size() || bytes.size() > contents::kHexPreviewBytes)
    side.Reason += QStringLiteral(" (the first %L1 of %L2 bytes)")
                       .arg(std::min(bytes.size(), contents::kHexPreviewBytes))
                       .arg(size);
}

// Takes the decoded pixels over without a copy: the image frees them when its last copy goes.
QImage FromRgba(contents::TImage&& image) {
  auto* pixels = new std::vector<std::uint8_t>(std::move(image.Rgba));
  const int width = static_cast<int>(image.Width);
  return QImage(
      pixels->data(), width, static_cast<int>(image.Height), static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888,
      [](void* held) { delete static_cast<std::vector<std::uint8_t>*>(held); }, pixels);
}

QString ImageInfo(const QImage& image, const QString& format) {
  return QStringLiteral("%1 x %2, %3").arg(image.width()).arg(image.height()).arg(format);
}

// Qt's readers, by the resource's extension; the size is looked at before the pixels are read.
bool DecodeImage(TPreviewSide& side, const std::vector<unsigned char>& bytes, const std::string& ext,
                 std::uint64_t size) {
  // TGA is decoded in contents/, run-length files included (Qt's reader refuses those, and files
  // without the second version's footer).
  if (ToLowerAscii(ext) == "tga") {
    TRead<contents::TImage> tga = contents::DecodeTga(bytes);
    if (tga.Refused()) {
      AsHex(side, bytes, size, FromUtf8(tga.Reason()));
      return false;
    }
    const QString format = FromUtf8(tga.Value.Format);
    side.Images = {FromRgba(std::move(tga.Value))};
    side.ImageNames = {format};
    side.Info += QStringLiteral(": ") + ImageInfo(side.Images[0], format);
    return true;
  }
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QByteArray format = QByteArray::fromStdString(ToLowerAscii(ext));
  QImageReader reader(&buffer, format);
  const QSize dimensions = reader.size();
  if (dimensions.isValid() &&
      static_cast<std::uint64_t>(dimensions.width()) * static_cast<std::uint64_t>(dimensions.height()) >
          contents::kMaxPixels) {
    AsHex(side, bytes, size,
          QStringLiteral("%1 x %2 would decode to more than the 256 megapixels a preview decodes")
              .arg(dimensions.width())
              .arg(dimensions.height()));
    return false;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    AsHex(side, bytes, size,
          QStringLiteral("not readable as %1: %2").arg(QString::fromLatin1(format.toUpper()), reader.errorString()));
    return false;
  }
  side.Images = {image.convertToFormat(QImage::Format_ARGB32)};
  side.ImageNames = {QString::fromLatin1(format.toUpper())};
  side.Info += QStringLiteral(": ") + ImageInfo(image, QString::fromLatin1(format.toUpper()));
  return true;
}

}  // namespace

TPreviewSide DecodePreview(const contents::TPreviewSource& source) {
  TPreviewSide side;
  side.Title = FromUtf8(source.Title);
  side.Info = side.Title;
  contents::TPreviewBytes read;
  try {
    read = contents::ReadPreviewBytes(source);
  } catch (const std::exception& error) {
    side.Reason = FromUtf8(error.what());
    return side;
  }
  const std::vector<unsigned char>& bytes = read.Bytes;
  if (read.TooLarge) {
    side.Info += QStringLiteral(": ") + Bytes(read.Size);
    AsHex(side, bytes, read.Size, FromUtf8(*read.TooLarge));
    return side;
  }
  side.Viewer = contents::ViewerFor(source.Ext, bytes);
  switch (side.Viewer) {
    case TViewer::Text: {
      side.Text = FromUtf8(Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      side.Info += QStringLiteral(": text, %1").arg(Bytes(read.Size));
      break;
    }
    case TViewer::Image:
      DecodeImage(side, bytes, source.Ext, read.Size);
      break;
    case TViewer::Dds: {
      TRead<contents::TImage> dds = contents::DecodeDds(bytes);
      if (dds.Refused()) {
        AsHex(side, bytes, read.Size, FromUtf8(dds.Reason()));
        break;
      }
      const QString format = FromUtf8(dds.Value.Format);
      side.Images = {FromRgba(std::move(dds.Value))};
      side.ImageNames = {format};
      side.Info += QStringLiteral(": ") + ImageInfo(side.Images[0], format);
      break;
    }
    case TViewer::Plt: {
      const TRead<contents::TPlt> plt = contents::ReadPlt(bytes);
      if (plt.Refused()) {
        AsHex(side, bytes, read.Size, FromUtf8(plt.Reason()));
        break;
      }
      side.Images.push_back(FromRgba(contents::PltLayerImage(plt.Value)));
      side.ImageNames.push_back(QStringLiteral("All layers"));
      std::array<bool, contents::kPltLayerCount> used{};
      for (std::uint8_t layer : plt.Value.Layers)
        if (layer < contents::kPltLayerCount) used[layer] = true;
      for (std::size_t layer = 0; layer < used.size(); ++layer) {
        if (!used[layer]) continue;
        side.Images.push_back(FromRgba(contents::PltLayerImage(plt.Value, static_cast<int>(layer))));
        side.ImageNames.push_back(FromUtf8(contents::kPltLayerNames[layer]));
      }
      side.Info += QStringLiteral(": ") +
                   ImageInfo(side.Images[0], QStringLiteral("PLT, %1 layers").arg(side.Images.size() - 1));
      break;
    }
    case TViewer::TwoDA: {
      TRead<contents::TTwoDA> twoDA =
          contents::ReadTwoDA(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (twoDA.Refused()) {
        AsHex(side, bytes, read.Size,
              QStringLiteral("not a 2DA table (line %1): %2").arg(twoDA.Refusal->Line).arg(FromUtf8(twoDA.Reason())));
        break;
      }
      auto table = std::make_shared<contents::TTwoDA>(std::move(twoDA.Value));
      side.Info +=
          QStringLiteral(": 2DA table, %L1 rows x %L2 columns").arg(table->RowCount()).arg(table->ColumnCount());
      side.Table = std::move(table);
      break;
    }
    case TViewer::Gff: {
      TRead<contents::TGff> gff = contents::ReadGff(bytes);
      if (gff.Refused()) {
        AsHex(side, bytes, read.Size, FromUtf8(gff.Reason()));
        break;
      }
      side.Info +=
          QStringLiteral(": GFF %1, %L2 fields").arg(FromUtf8(gff.Value.FileType).trimmed()).arg(gff.Value.Fields.size());
      side.Gff = std::make_shared<contents::TGff>(std::move(gff.Value));
      break;
    }
    case TViewer::Talk: {
      TRead<contents::TTlk> tlk = contents::ReadTlk(bytes);
      if (tlk.Refused()) {
        AsHex(side, bytes, read.Size, QStringLiteral("not a talk table: %1").arg(FromUtf8(tlk.Reason())));
        break;
      }
      auto table = std::make_shared<contents::TTlk>(std::move(tlk.Value));
      const std::optional<std::string_view> language = contents::TlkLanguageName(table->Language);
      side.Info += QStringLiteral(": talk table, %L1 entries, %2")
                       .arg(table->Count())
                       .arg(language ? FromUtf8(std::string(*language))
                                     : QStringLiteral("language %1").arg(table->Language));
      side.Talk = std::move(table);
      break;
    }
    case TViewer::Hex:
      side.Info += QStringLiteral(": ") + Bytes(read.Size);
      AsHex(side, bytes, read.Size,
            source.Ext.empty()
                ? QStringLiteral("no viewer for this type")
                : QStringLiteral("no viewer for %1 resources that are not text").arg(FromUtf8(source.Ext)));
      break;
  }
  return side;
}

void MarkDifferences(TPreviewSide& first, TPreviewSide& second) {
  if (first.Viewer == TViewer::Text && second.Viewer == TViewer::Text) {
    const std::string a = first.Text.toStdString(), b = second.Text.toStdString();
    const std::vector<std::string_view> linesA = contents::SplitLines(a), linesB = contents::SplitLines(b);
    contents::TLineDiff diff = contents::DiffLines(linesA, linesB);
    first.Changed = std::move(diff.ChangedA);
    second.Changed = std::move(diff.ChangedB);
  } else if (first.Table && second.Table) {
    first.ChangedCells = contents::TChangedCells(first.Table, second.Table);
    second.ChangedCells = contents::TChangedCells(second.Table, first.Table);
  } else if (first.Gff && second.Gff) {
    // The paths of the field-by-field diff, marked in the copy that holds them.
    for (const analysis::TDeepChange& change : analysis::GffChanges(*first.Gff, *second.Gff)) {
      if (change.What != "added") first.ChangedFields.insert(change.Path);
      if (change.What != "removed") second.ChangedFields.insert(change.Path);
    }
  }
}

}  // namespace tarnwick::ui
