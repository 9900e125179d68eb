#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QLockFile>
#include <QMetaObject>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#else
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rastello {

namespace {

constexpr char kHeader[] = "RASTELLO-OPEN 1 ";
constexpr char kAnswer[] = "OK\n";
// A right-click on every file of a big folder stays far below this.
constexpr qsizetype kLargestMessage = qsizetype{64} << 20;
constexpr qsizetype kMostArguments = 1'000'000;
// The running window answers once its event loop runs; listing a big start
// folder may keep it from that for a while.
constexpr int kAnswerWaitMs = 30'000;

#ifndef _WIN32
// A folder only this user can enter: a link, someone else's folder or one
// that others may write to is refused.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat info{};
  return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}
#endif

QString LockPath(const QString& socketName) {
#ifdef _WIN32
  return QDir::tempPath() + '/' + socketName + ".lock";
#else
  return socketName + ".lock";
#endif
}

}  // namespace

StartRequest ParseStartArguments(const QStringList& arguments) {
  StartRequest request;
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    // Explorer and some launchers leave quotes around a path.
    const QString argument = QString(arguments.at(i)).remove('"');
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--convert") {
      request.convert = true;
    } else if (!optionsEnded && argument == "--preset" && i + 1 < arguments.size()) {
      request.preset = QString(arguments.at(++i)).remove('"');
      request.presetGiven = true;
    } else if (!optionsEnded && argument.startsWith("--preset=")) {
      request.preset = argument.mid(9);
      request.presetGiven = true;
    } else {
      request.paths << argument;
    }
  }
  return request;
}

QString WindowSocketName() {
#ifdef _WIN32
  // Pipes are machine-wide: the name holds the user, and the server admits
  // only the user's own processes (UserAccessOption).
  wchar_t user[256] = {};
  DWORD size = 256;
  if (!GetUserNameW(user, &size) || size <= 1) return QString();
  QString name = QString::fromWCharArray(user);
  for (QChar& c : name)
    if (!c.isLetterOrNumber()) c = '_';
  return "rastello-window-" + name;
#else
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && IsPrivateFolder(runtime)) return QString::fromLocal8Bit(runtime) + "/rastello-window";
  const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/rastello-" + QByteArray::number(::getuid());
  ::mkdir(own.constData(), 0700);  // an existing one is checked below
  if (!IsPrivateFolder(own)) return QString();
  return QString::fromLocal8Bit(own) + "/window";
#endif
}

QByteArray EncodeHandOff(const QString& workingFolder, const QStringList& arguments) {
  QByteArray bytes = kHeader + QByteArray::number(arguments.size()) + '\n';
  bytes += workingFolder.toUtf8() + '\0';
  for (const QString& argument : arguments) bytes += argument.toUtf8() + '\0';
  return bytes;
}

bool DecodeHandOff(const QByteArray& bytes, QString& workingFolder, QStringList& arguments, bool& broken) {
  broken = false;
  const qsizetype headerEnd = bytes.indexOf('\n');
  const QByteArray header(kHeader);
  if (headerEnd < 0) {
    // Still coming, unless what is there cannot begin a message.
    broken = bytes.size() > header.size() + 8 || !(bytes.startsWith(header) || header.startsWith(bytes));
    return false;
  }
  bool ok = false;
  const qsizetype count = bytes.startsWith(header) ? bytes.mid(header.size(), headerEnd - header.size()).toLongLong(&ok)
                                                   : -1;
  if (!ok || count < 0 || count > kMostArguments) {
    broken = true;
    return false;
  }
  QList<QByteArray> parts;
  qsizetype start = headerEnd + 1;
  while (parts.size() < count + 1) {
    const qsizetype end = bytes.indexOf('\0', start);
    if (end < 0) return false;
    parts << bytes.mid(start, end - start);
    start = end + 1;
  }
  if (start != bytes.size()) {
    broken = true;
    return false;
  }
  workingFolder = QString::fromUtf8(parts.first());
  arguments.clear();
  for (qsizetype i = 1; i < parts.size(); ++i) arguments << QString::fromUtf8(parts.at(i));
  return true;
}

SingleInstance::SingleInstance(QString socketName) : name_(std::move(socketName)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOffOrListen(const QStringList& arguments, const QString& workingFolder) {
  if (name_.isEmpty()) return false;
  // Many starts at once (Explorer starts one for each selected file): one
  // at a time decides whether to hand over or to become the window. A lock
  // left by a program that ended is taken over.
  QLockFile lock(LockPath(name_));
  lock.setStaleLockTime(0);
  // Polled at a short, even pace: QLockFile's own wait doubles its pauses,
  // which would spread the starts of one right-click over seconds.
  QElapsedTimer waited;
  waited.start();
  bool locked = lock.tryLock(0);
  while (!locked && lock.error() == QLockFile::LockFailedError && waited.elapsed() < 20'000) {
    QThread::msleep(10);
    locked = lock.tryLock(0);
  }
  switch (HandOff(arguments, workingFolder)) {
    case HandOffResult::Taken: return true;
    // A window that holds the name but does not answer keeps it: this one
    // runs on its own.
    case HandOffResult::NoAnswer: return false;
    case HandOffResult::NoWindow: break;
  }
  if (locked || lock.error() != QLockFile::LockFailedError) Listen();
  return false;
}

bool SingleInstance::StartsPending() const {
  if (!server_) return false;
  QLockFile lock(LockPath(name_));
  lock.setStaleLockTime(0);
  return !lock.tryLock(0) && lock.error() == QLockFile::LockFailedError;
}

#ifdef _WIN32

namespace {

std::wstring PipePath(const QString& name) { return L"\\\\.\\pipe\\" + name.toStdWString(); }

struct HandleCloser {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit HandleCloser(HANDLE h) : handle(h) {}
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
};

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::string UserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::string();
  const HandleCloser closer(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return std::string();
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::string();
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(user)) return std::string();
  return std::string(static_cast<const char*>(user), GetLengthSid(user));
}

// Files are handed only to a window of the same user.
bool SameUserAs(DWORD processId) {
  const HandleCloser other(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  const std::string mine = UserOf(GetCurrentProcess());
  return other.handle && !mine.empty() && UserOf(other.handle) == mine;
}

// Full access for this user alone (also when the program runs elevated,
// whose objects are owned by the administrators' group).
std::wstring OwnUserOnly() {
  std::string sid = UserOf(GetCurrentProcess());
  wchar_t* text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return std::wstring();
  std::wstring descriptor = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
  LocalFree(text);
  return descriptor;
}

}  // namespace

struct SingleInstance::Server {
  std::wstring path;
  std::atomic<bool> stop{false};
  std::thread thread;
  HANDLE first = INVALID_HANDLE_VALUE;

  ~Server() {
    stop.store(true);
    // Wakes the thread's wait for a connection.
    const HandleCloser wake(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (thread.joinable()) thread.join();
  }

  // Only this user may open the pipe; no remote clients.
  static HANDLE MakePipe(const std::wstring& path, bool firstInstance) {
    const std::wstring access = OwnUserOnly();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (access.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
  }

  void Serve(SingleInstance* owner) {
    HANDLE pipe = first;
    first = INVALID_HANDLE_VALUE;
    while (!stop.load()) {
      if (pipe == INVALID_HANDLE_VALUE) pipe = MakePipe(path, false);
      if (pipe == INVALID_HANDLE_VALUE) return;
      const HandleCloser closer(pipe);
      pipe = INVALID_HANDLE_VALUE;
      if (!ConnectNamedPipe(closer.handle, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
      if (stop.load()) return;
      QByteArray buffer;
      QString folder;
      QStringList arguments;
      bool broken = false, complete = false;
      char chunk[4096];
      DWORD got = 0;
      while (!complete && !broken && buffer.size() <= kLargestMessage &&
             ReadFile(closer.handle, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        buffer.append(chunk, static_cast<qsizetype>(got));
        complete = DecodeHandOff(buffer, folder, arguments, broken);
      }
      if (complete) {
        DWORD written = 0;
        WriteFile(closer.handle, kAnswer, sizeof kAnswer - 1, &written, nullptr);
        FlushFileBuffers(closer.handle);
        QMetaObject::invokeMethod(
            owner, [owner, arguments, folder] { emit owner->handedOver(arguments, folder); }, Qt::QueuedConnection);
      }
      DisconnectNamedPipe(closer.handle);
    }
  }
};

SingleInstance::HandOffResult SingleInstance::HandOff(const QStringList& arguments, const QString& workingFolder) {
  const std::wstring path = PipePath(name_);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 20 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    // Busy with another start: wait for the next instance of the pipe.
    if (GetLastError() != ERROR_PIPE_BUSY) return HandOffResult::NoWindow;
    if (!WaitNamedPipeW(path.c_str(), 1000)) return HandOffResult::NoAnswer;
  }
  if (pipe == INVALID_HANDLE_VALUE) return HandOffResult::NoAnswer;
  const HandleCloser closer(pipe);
  ULONG server = 0;
  // Someone else's pipe of that name gets no file names.
  if (!GetNamedPipeServerProcessId(pipe, &server) || !SameUserAs(server)) return HandOffResult::NoAnswer;
  const QByteArray message = EncodeHandOff(workingFolder, arguments);
  DWORD written = 0;
  for (qsizetype sent = 0; sent < message.size(); sent += static_cast<qsizetype>(written)) {
    const DWORD part = static_cast<DWORD>(std::min<qsizetype>(message.size() - sent, 1 << 20));
    if (!WriteFile(pipe, message.constData() + sent, part, &written, nullptr) || written == 0)
      return HandOffResult::NoAnswer;
  }
  char answer[8] = {};
  DWORD got = 0;
  const bool taken = ReadFile(pipe, answer, sizeof answer - 1, &got, nullptr) &&
                     QByteArray(answer, static_cast<qsizetype>(got)).startsWith(kAnswer);
  return taken ? HandOffResult::Taken : HandOffResult::NoAnswer;
}

void SingleInstance::Listen() {
  auto server = std::make_unique<Server>();
  server->path = PipePath(name_);
  // The first instance: no other process, of this user or another, holds the name.
  server->first = Server::MakePipe(server->path, true);
  if (server->first == INVALID_HANDLE_VALUE) return;
  Server* raw = server.get();
  server->thread = std::thread([raw, this] { raw->Serve(this); });
  server_ = std::move(server);
}

#else

struct SingleInstance::Server {
  QLocalServer local;
};

SingleInstance::HandOffResult SingleInstance::HandOff(const QStringList& arguments, const QString& workingFolder) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(2'000)) return HandOffResult::NoWindow;
  socket.write(EncodeHandOff(workingFolder, arguments));
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < 64 && socket.waitForReadyRead(kAnswerWaitMs))
    answer += socket.readAll();
  answer += socket.readAll();  // what came with the end of the connection
  return answer.startsWith(kAnswer) ? HandOffResult::Taken : HandOffResult::NoAnswer;
}

void SingleInstance::Listen() {
  auto server = std::make_unique<Server>();
  QLocalServer& local = server->local;
  local.setSocketOptions(QLocalServer::UserAccessOption);
  if (!local.listen(name_)) {
    // Nobody answered on it (checked under the lock): a socket left by a
    // window that ended without removing it.
    if (local.serverError() != QAbstractSocket::AddressInUseError || !QLocalServer::removeServer(name_) ||
        !local.listen(name_))
      return;
  }
  connect(&local, &QLocalServer::newConnection, this, [this, &local] {
    while (QLocalSocket* socket = local.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        QString folder;
        QStringList arguments;
        bool broken = false;
        const bool complete = DecodeHandOff(*buffer, folder, arguments, broken);
        if (broken || buffer->size() > kLargestMessage) {
          socket->abort();
          return;
        }
        if (!complete) return;
        buffer->clear();
        socket->write(kAnswer);
        socket->flush();
        socket->disconnectFromServer();
        // Outside the socket's own handler: taking the files may open a requester.
        QMetaObject::invokeMethod(
            this, [this, arguments, folder] { emit handedOver(arguments, folder); }, Qt::QueuedConnection);
      });
    }
  });
  server_ = std::move(server);
}

#endif

}  // namespace rastello
