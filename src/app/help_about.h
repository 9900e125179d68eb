#pragma once
// The help menu: the manual in the help viewer, the About window, the
// maker's web page.
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QMainWindow;
class QProcess;

namespace rastello {

inline constexpr char kMakerWebAddress[] = "https://vellmark.example/rastello/";
// The libraries' licences and notices, beside the program in its packages.
inline constexpr char kNoticesFileName[] = "THIRD-PARTY-NOTICES.txt";
#ifdef _WIN32
inline constexpr char kHelpViewerName[] = "help-viewer.exe";
#else
inline constexpr char kHelpViewerName[] = "help-viewer";
#endif

// "Rastello_" + language id + ".help" in the program folder.
QString HelpFilePath(const QString& programFolder, const QString& languageId);

// One help viewer at a time; its end is noticed through QProcess.
class HelpViewer : public QObject {
  Q_OBJECT
 public:
  explicit HelpViewer(QObject* parent = nullptr) : QObject(parent) {}
  ~HelpViewer() override;

  // Starts the viewer beside the program with the help file as its one
  // argument, unless one started earlier still runs. False when it did not
  // start (nothing is shown to the user).
  bool OpenHelp(const QString& programFolder, const QString& helpFile);
  bool Running() const;
  qint64 ProcessId() const;  // 0 when none runs
  // Ends a viewer that still runs.
  void Stop();

 private:
  QProcess* viewer_ = nullptr;
};

struct AboutContent {
  QString title;     // the window title
  QString codeLine;  // the third line of the About text
  QString okText;
  QImage logo;
  QFont titleFont;
  QFont textFont;
  QString thirdPartyText;  // the button and the title of the list it opens
  QString noNoticesText;   // shown in the list when the file is missing
  QString noticesPath;     // the notices file
};

// "v1.3 (x64)", an empty line, the code line, then the credit block.
QString AboutText(const QString& codeLine);

// Opens window 1 over owner, whose working parts stay disabled until it
// closes. Answers the window (it deletes itself when closed).
QDialog* ShowAbout(QMainWindow* owner, const AboutContent& content);

// The notices file in a scrollable window over the About window, or
// noNoticesText when it cannot be read. Deletes itself when closed.
QDialog* ShowThirdPartySoftware(QWidget* owner, const AboutContent& content);

// The maker's web page in the default browser; failures are silent.
void OpenWeb();

}  // namespace rastello
