#pragma once
// One window for many starts: a start that finds the window running hands
// its files to it over a local socket of the user's own and ends.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace rastello {

// What one start of the window asks for.
struct StartRequest {
  QString preset;        // --preset NAME; empty for none
  bool presetGiven = false;
  bool convert = false;  // --convert: convert without asking, then the report
  QStringList paths;     // files and folders as given, quotes removed
};
// The arguments without the program's name. "--" ends the options; any
// other argument is a path, also one that starts with "-".
StartRequest ParseStartArguments(const QStringList& arguments);

// The socket's full name, or empty when no place of the user's own can be
// found (the window then runs on its own). On Linux a path in the user's
// runtime folder (else a folder of the user's own below /tmp, checked for
// its owner and mode); on Windows a pipe name holding the user's name.
QString WindowSocketName();

// The message a start sends: the working folder, then the arguments.
QByteArray EncodeHandOff(const QString& workingFolder, const QStringList& arguments);
// Parses a complete message; false while it is incomplete or when it is
// not one (`broken` tells the two apart).
bool DecodeHandOff(const QByteArray& bytes, QString& workingFolder, QStringList& arguments, bool& broken);

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString socketName = WindowSocketName());
  ~SingleInstance() override;

  // True when a running window took the arguments: this start ends. False
  // when this start is to be the window; it then listens (when it can) and
  // reports each later start through handedOver.
  bool HandOffOrListen(const QStringList& arguments, const QString& workingFolder);
  bool Listening() const { return server_ != nullptr; }
  // Whether another start is handing over (or deciding to) right now.
  bool StartsPending() const;

 signals:
  void handedOver(const QStringList& arguments, const QString& workingFolder);

 private:
  enum class HandOffResult { Taken, NoWindow, NoAnswer };
  HandOffResult HandOff(const QStringList& arguments, const QString& workingFolder);
  void Listen();

  // The listening end: Qt's local server; on Windows (whose Qt here is built
  // without its network module) a named pipe served by a thread.
  struct Server;
  QString name_;
  std::unique_ptr<Server> server_;
};

}  // namespace rastello
