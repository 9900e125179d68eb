// help-viewer: shows the Markdown manual named on its command line; without
// one, the manual of the language the program is set to.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

#include "app/manual_path.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("help-viewer");

  const QStringList arguments = QApplication::arguments();
  const QString path = arguments.size() > 1 ? arguments.at(1)
                                            : QString::fromStdString(rastello::StartLanguageManual());

  QTextBrowser browser;
  browser.setOpenExternalLinks(true);
  browser.resize(820, 640);

  QFile file(path);
  if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
    browser.setSearchPaths({QFileInfo(path).absolutePath()});
    const QString manual = QString::fromUtf8(file.readAll());
    browser.setMarkdown(manual);
    // The manual's first heading names it in its own language.
    QString title = QFileInfo(path).completeBaseName();
    for (const QString& line : manual.split('\n')) {
      if (line.startsWith("# ")) {
        title = line.mid(2).trimmed();
        break;
      }
    }
    browser.setWindowTitle(title);
  } else {
    browser.setWindowTitle("Help");
    const QString shown = path.isEmpty() ? QStringLiteral("(none given)") : path.toHtmlEscaped();
    browser.setHtml("<h2>The manual could not be opened</h2><p>File: <code>" + shown + "</code></p>" +
                    (path.isEmpty() ? QString() : "<p>" + file.errorString().toHtmlEscaped() + "</p>") +
                    "<p>Usage: help-viewer FILE</p>");
  }
  browser.show();
  return QApplication::exec();
}
