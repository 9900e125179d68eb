// Draws the theme's pictures and the logo as PNG files into the folder
// given on the command line. Run by the build; flat shapes, antialiased.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>

namespace {

const QColor kBlue(0x2F, 0x7C, 0xE0);
const QColor kGreen(0x2E, 0xA0, 0x5A);
const QColor kAmber(0xF2, 0xA9, 0x1E);
const QColor kRed(0xD9, 0x3B, 0x3B);
const QColor kGrey(0x8A, 0x91, 0x99);
// Mid grey: the door stays visible on light and dark menus alike.
const QColor kInk(0x6E, 0x77, 0x82);
const QColor kFolder(0xE8, 0xB3, 0x3C);
const QColor kYellow(0xF4, 0xC4, 0x2B);

using Drawing = std::function<void(QPainter&)>;

bool Draw(const QString& folder, const char* name, int size, const Drawing& drawing) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Every drawing uses a 16-unit grid (32 for the requesters, 128 for the logo).
    drawing(p);
  }
  const QString path = folder + "/" + name;
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "rastello_art: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QPainterPath Polyline(std::initializer_list<QPointF> points, bool closed) {
  QPainterPath path;
  for (const QPointF& point : points) {
    if (path.elementCount() == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  if (closed) path.closeSubpath();
  return path;
}

QPen RoundPen(const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A round marker with a slightly darker rim and a soft highlight.
void Bullet(QPainter& p, const QColor& colour) {
  p.setPen(QPen(colour.darker(125), 1.0));
  p.setBrush(colour);
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  p.setPen(Qt::NoPen);
  QColor shine(255, 255, 255, 90);
  p.setBrush(shine);
  p.drawEllipse(QRectF(5, 4.5, 4, 3));
}

// The "i", "!", "?" and "×" marks, drawn in a 32-unit box.
void InfoMark(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(14, 7.5, 4, 4));
  p.drawRoundedRect(QRectF(14.25, 13.5, 3.5, 11), 1.5, 1.5);
}
void ExclamationMark(QPainter& p, double top) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(14.25, top, 3.5, 11), 1.5, 1.5);
  p.drawEllipse(QRectF(14.1, top + 13, 3.8, 3.8));
}
void QuestionMark(QPainter& p, const QColor& colour, double width) {
  QPainterPath hook;
  hook.moveTo(11.5, 12.5);
  hook.cubicTo(11.5, 6.5, 20.5, 6.5, 20.5, 12.0);
  hook.cubicTo(20.5, 15.5, 16.0, 15.5, 16.0, 19.5);
  p.setPen(RoundPen(colour, width));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(16 - width * 0.6, 23.2, width * 1.2, width * 1.2));
}
void Cross(QPainter& p) {
  p.setPen(RoundPen(Qt::white, 3.2));
  p.drawLine(QPointF(11, 11), QPointF(21, 21));
  p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void Disc(QPainter& p, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(2, 2, 28, 28));
}

// Menu pictures, 16 × 16. Straight edges lie on whole pixels and 1-pixel
// strokes on pixel centres, so they stay sharp at that size.
void OpenFolder(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kFolder.darker(120));
  p.drawPath(Polyline({{1, 3}, {6, 3}, {7, 4}, {14, 4}, {14, 13}, {1, 13}}, true));
  p.setBrush(kFolder);
  p.drawPath(Polyline({{3.5, 7}, {15.5, 7}, {14, 13}, {1, 13}}, true));
}
void ExitDoor(QPainter& p) {
  p.setPen(RoundPen(kInk, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(Polyline({{9, 5}, {9, 2}, {2, 2}, {2, 14}, {9, 14}, {9, 11}}, false));
  p.setPen(RoundPen(kRed, 2));
  p.drawLine(QPointF(6, 8), QPointF(14, 8));
  p.drawPath(Polyline({{11, 5}, {14, 8}, {11, 11}}, false));
}
// A disc with a requester mark at half size.
void Badge(QPainter& p, const QColor& colour, const Drawing& mark) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.scale(0.5, 0.5);
  mark(p);
}
void Globe(QPainter& p) {
  const QRectF ball(1.5, 1.5, 13, 13);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE6, 0xF0, 0xFC));
  p.drawEllipse(ball);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kBlue, 1.0));
  p.drawEllipse(QRectF(4.5, 1.5, 7, 13));
  p.drawLine(QPointF(2.5, 5.5), QPointF(13.5, 5.5));
  p.drawLine(QPointF(2.5, 10.5), QPointF(13.5, 10.5));
  p.setPen(QPen(kBlue, 1.5));
  p.drawEllipse(ball);
}

// Requester pictures, 32 × 32.
void WarningTriangle(QPainter& p) {
  p.setPen(RoundPen(kAmber, 3));
  p.setBrush(kAmber);
  p.drawPath(Polyline({{16, 3}, {30, 28}, {2, 28}}, true));
  ExclamationMark(p, 10);
}

// The logo: a rounded tile with a picture card, its sun and hills, and a
// second card behind it, the batch of files being turned into another.
void Logo(QPainter& p) {
  QLinearGradient tile(0, 0, 0, 128);
  tile.setColorAt(0, QColor(0x2A, 0x4E, 0x8C));
  tile.setColorAt(1, QColor(0x1B, 0x33, 0x5E));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(4, 4, 120, 120), 26, 26);

  p.setBrush(QColor(255, 255, 255, 70));
  p.drawRoundedRect(QRectF(38, 22, 68, 56), 8, 8);

  const QRectF card(22, 38, 72, 60);
  p.setBrush(QColor(0xF7, 0xF9, 0xFC));
  p.drawRoundedRect(card, 8, 8);
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(card.adjusted(5, 5, -5, -5), 4, 4);
  p.setClipPath(clip);
  p.setBrush(QColor(0xCF, 0xE4, 0xF8));
  p.drawRect(card);
  p.setBrush(kYellow);
  p.drawEllipse(QRectF(68, 47, 14, 14));
  QPainterPath hills;
  hills.moveTo(22, 98);
  hills.lineTo(22, 84);
  hills.cubicTo(36, 64, 46, 64, 58, 80);
  hills.cubicTo(66, 72, 76, 70, 94, 86);
  hills.lineTo(94, 98);
  hills.closeSubpath();
  p.setBrush(kGreen);
  p.drawPath(hills);
  p.restore();

  // The turn-over arrow at the lower right.
  p.setBrush(kAmber);
  p.drawEllipse(QRectF(80, 80, 36, 36));
  p.setPen(RoundPen(Qt::white, 4.5));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(89, 98), QPointF(106, 98));
  p.drawLine(QPointF(99, 90), QPointF(107, 98));
  p.drawLine(QPointF(99, 106), QPointF(107, 98));
}

// The Windows programs' icon: the logo drawn afresh at each size (not
// scaled from the 128-pixel picture), each entry a PNG, as Windows Vista and
// later read them.
bool DrawIcon(const QString& folder, const char* name, std::initializer_list<int> sizes) {
  QByteArray directory, images;
  auto put16 = [](QByteArray& to, int v) { to.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
  auto put32 = [&](QByteArray& to, qint64 v) { put16(to, int(v & 0xFFFF)); put16(to, int((v >> 16) & 0xFFFF)); };
  put16(directory, 0);
  put16(directory, 1);  // an icon, not a cursor
  put16(directory, int(sizes.size()));
  const qint64 first = 6 + 16 * qint64(sizes.size());
  for (int size : sizes) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.scale(size / 128.0, size / 128.0);
      Logo(p);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    directory.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));  // 0 is 256
    directory.append(char(0)).append(char(0));  // no palette, reserved
    put16(directory, 1);   // planes
    put16(directory, 32);  // bits per pixel
    put32(directory, png.size());
    put32(directory, first + images.size());
    images.append(png);
  }
  const QString path = folder + "/" + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(directory + images) != directory.size() + images.size()) {
    std::fprintf(stderr, "rastello_art: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: rastello_art <folder>\n");
    return 2;
  }
  const QString out = QCoreApplication::arguments().at(1);
  bool ok = true;
  ok &= Draw(out, "open.png", 16, OpenFolder);
  ok &= Draw(out, "exit.png", 16, ExitDoor);
  // A mark keeps its colour in menus and requesters: "?" green, "i" blue.
  ok &= Draw(out, "help.png", 16, [](QPainter& p) { Badge(p, kGreen, [](QPainter& q) { QuestionMark(q, Qt::white, 3.6); }); });
  ok &= Draw(out, "about.png", 16, [](QPainter& p) { Badge(p, kBlue, InfoMark); });
  ok &= Draw(out, "web.png", 16, Globe);
  ok &= Draw(out, "req_info.png", 32, [](QPainter& p) { Disc(p, kBlue); InfoMark(p); });
  ok &= Draw(out, "req_warning.png", 32, WarningTriangle);
  ok &= Draw(out, "req_error.png", 32, [](QPainter& p) { Disc(p, kRed); Cross(p); });
  ok &= Draw(out, "req_question.png", 32, [](QPainter& p) { Disc(p, kGreen); QuestionMark(p, Qt::white, 3.4); });
  ok &= Draw(out, "bullet_grey.png", 16, [](QPainter& p) { Bullet(p, kGrey); });
  ok &= Draw(out, "bullet_blue.png", 16, [](QPainter& p) { Bullet(p, kBlue); });
  ok &= Draw(out, "bullet_green.png", 16, [](QPainter& p) { Bullet(p, kGreen); });
  ok &= Draw(out, "bullet_yellow.png", 16, [](QPainter& p) { Bullet(p, kYellow); });
  ok &= Draw(out, "bullet_red.png", 16, [](QPainter& p) { Bullet(p, kRed); });
  ok &= Draw(out, "logo.png", 128, Logo);
  ok &= DrawIcon(out, "rastello.ico", {16, 32, 48, 256});
  return ok ? 0 : 1;
}
