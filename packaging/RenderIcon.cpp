// Renders the about box's picture as the program's icon: one PNG per size, laid out as an icon
// theme expects (SIZExSIZE/apps/tarnwick.png under the given directory).
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "ProgramIcon.xpm"

namespace {

// The picture is 32 x 32 pixel art: it is blown up by whole pixels to the first multiple that
// reaches the size, then smoothed down to it, so no size shows uneven pixels or a blur of the
// whole picture.
QImage IconOfSize(const QImage& picture, int size) {
  int factor = (size + picture.width() - 1) / picture.width();
  QImage large = picture.scaled(picture.width() * factor, picture.height() * factor, Qt::IgnoreAspectRatio,
                                Qt::FastTransformation);
  if (large.width() == size) return large;
  return large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argc > 0 ? argv[0] : "render_icon");
    return 2;
  }
  const QImage picture(kProgramIcon);
  if (picture.isNull()) {
    std::fprintf(stderr, "the program icon could not be read\n");
    return 1;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString path = dir + QStringLiteral("/tarnwick.png");
    if (!QDir().mkpath(dir) || !IconOfSize(picture, size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
