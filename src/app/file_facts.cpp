#include "app/file_facts.h"

#include <QStringList>

namespace rastello {

QString FactsText(const FileFacts& facts, const QString& outputName, const std::function<QString(const char*)>& text) {
  QStringList lines;
  const auto line = [&](const char* key, const QString& value) { lines << text(key) + QStringLiteral(": ") + value; };
  const QString yes = text("tGenYES"), no = text("tGenNO");
  if (!facts.read) {
    lines << (facts.failure.isEmpty() ? text("tFactUNREAD") : facts.failure);
  } else {
    QStringList variant{facts.format};
    if (facts.jpegMode != 0) variant << text(facts.jpegMode == 2 ? "tFactPROGRESSIVE" : "tFactBASELINE");
    variant << (facts.cmyk             ? QStringLiteral("CMYK")
                : facts.palette        ? text("tFactPALETTE")
                : facts.channels == 1  ? text("tFactGREY")
                : facts.channels == 2  ? text("tFactGREY") + QStringLiteral(" + alpha")
                : facts.channels == 4  ? QStringLiteral("RGBA")
                                       : QStringLiteral("RGB"));
    line("tFactFORMAT", variant.join(QStringLiteral(", ")));
    line("tFactSIZE", QStringLiteral("%1 × %2").arg(facts.width).arg(facts.height));
    line("tFactDEPTH", facts.palette ? text("tFactPALETTEBITS").arg(facts.bits)
                                     : text("tFactDEPTHBITS").arg(facts.bits).arg(facts.channels));
    if (facts.pages > 1)
      line("tFactPAGES", QString::number(facts.pages));
    else
      line("tFactFRAMES", QString::number(facts.frames));
    line("tFactPROFILE", !facts.hasProfile              ? text("tFactNONE")
                         : facts.profile.isEmpty()      ? text("tFactUNNAMED")
                                                        : facts.profile);
    line("tFactORIENTATION", facts.orientation == 1 ? text("tFactUPRIGHT")
                                                    : text("tFactTURNED").arg(facts.orientation));
    line("tFactMETADATA", QStringLiteral("EXIF %1, XMP %2, GPS %3")
                              .arg(facts.exif ? yes : no, facts.xmp ? yes : no, facts.gps ? yes : no));
  }
  if (!outputName.isEmpty()) line("tFactOUTPUT", outputName);
  return lines.join('\n');
}

}  // namespace rastello
