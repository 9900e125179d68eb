#include "app/failure_text.h"

#include <QRegularExpression>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/text_keys.h"
#include "core/failure.h"

namespace rastello {
namespace {

struct Words {
  FailureKind kind;
  const char* key;
};

// Each kind's words are the engine's own (FailureKindName).
constexpr Words kKinds[] = {
    {FailureKind::Io, text::kFailIo},
    {FailureKind::Truncated, text::kFailTruncated},
    {FailureKind::BadSignature, text::kFailBadSignature},
    {FailureKind::Unsupported, text::kFailUnsupported},
    {FailureKind::TooLarge, text::kFailTooLarge},
    {FailureKind::Corrupt, text::kFailCorrupt},
    {FailureKind::NoDecoder, text::kFailNoDecoder},
    {FailureKind::NoEncoder, text::kFailNoEncoder},
    {FailureKind::OutOfMemory, text::kFailOutOfMemory},
    {FailureKind::Empty, text::kFailEmpty},
};

// The fixed beginnings of details and the job's own reasons; the longer
// of two that start alike comes first.
constexpr std::pair<const char*, const char*> kPhrases[] = {
    {"cannot open", text::kFailCannotOpen},
    {"cannot read the file", text::kFailCannotReadFile},
    {"cannot read", text::kFailCannotRead},
    {"cannot create", text::kFailCannotCreate},
    {"cannot write", text::kFailCannotWrite},
    {"cannot replace", text::kFailCannotReplace},
    {"cannot make the folder", text::kFailCannotMakeFolder},
    {"cannot list the folder", text::kFailCannotList},
    {"the file could not be read completely", text::kFailReadIncomplete},
    {"no picture to save", text::kFailNoPicture},
    {"the reader refused the file", text::kFailReaderRefused},
    {"the writer refused", text::kFailWriterRefused},
    {"the output would lie outside the destination", text::kFailOutside},
};

QString Latin(std::string_view words) { return QString::fromLatin1(words.data(), static_cast<qsizetype>(words.size())); }

// `words` begins `text` as whole words.
bool Begins(const QString& text, const QString& words) {
  return text.startsWith(words) && (text.size() == words.size() || !text[words.size()].isLetter());
}

// The text of `key`, or the English where the language has none.
QString Say(const std::function<QString(const QString& key)>& text, const char* key, const QString& english) {
  const QString shown = text ? text(QString::fromLatin1(key)) : QString();
  return shown.isEmpty() ? english : shown;
}

// `pattern` matches all of `words`: its numbers (and names) put into the
// key's text in their order.
std::optional<QString> Filled(const QString& words, const QRegularExpression& pattern, const char* key,
                              const QString& english, const std::function<QString(const QString& key)>& text) {
  const QRegularExpressionMatch match = pattern.match(words);
  if (!match.hasMatch()) return std::nullopt;
  QString shown = Say(text, key, english);
  // A text that leaves a number out keeps its words.
  for (int i = 1; i <= pattern.captureCount(); ++i)
    if (shown.contains(QStringLiteral("%%1").arg(i))) shown = shown.arg(match.captured(i));
  return shown;
}

}  // namespace

QString TranslateFailureReason(const QString& reason, const std::function<QString(const QString& key)>& text) {
  const auto say = [&text](const char* key, const QString& english) { return Say(text, key, english); };
  // A lossless output that would drop bits: one sentence, its numbers kept.
  static const QRegularExpression keeps(QStringLiteral("^(\\S+) keeps (\\d+) bits a channel; the source has (\\d+)$"));
  if (std::optional<QString> shown = Filled(reason, keeps, text::kFailKeepsBits,
                                            QStringLiteral("%1 keeps %2 bits a channel; the source has %3"), text))
    return *shown;
  QString shown;
  QString rest = reason;
  for (const Words& kind : kKinds) {
    const QString english = Latin(FailureKindName(kind.kind));
    if (!Begins(rest, english)) continue;
    shown = say(kind.key, english);
    rest = rest.mid(english.size());
    if (rest.isEmpty()) return shown;
    // "unsupported PCX: 4 planes" reads in another language as the kind,
    // a colon, then the variant.
    const bool colon = rest.startsWith(QStringLiteral(": "));
    rest = rest.mid(colon ? 2 : 1);
    shown += colon || shown != english ? QStringLiteral(": ") : QStringLiteral(" ");
    break;
  }
  for (const auto& [english, key] : kPhrases) {
    const QString words = QString::fromLatin1(english);
    if (Begins(rest, words)) return shown + say(key, words) + rest.mid(words.size());
  }
  return shown + rest;
}

QString TranslateDepthNote(const QString& note, const std::function<QString(const QString& key)>& text) {
  static const QRegularExpression kept(QStringLiteral("^(\\d+)-bit kept$"));
  static const QRegularExpression reduced(QStringLiteral("^reduced to (\\d+) bits$"));
  static const QRegularExpression widened(QStringLiteral("^widened to (\\d+) bits$"));
  if (std::optional<QString> shown = Filled(note, kept, text::kDepthKept, QStringLiteral("%1-bit kept"), text))
    return *shown;
  if (std::optional<QString> shown = Filled(note, reduced, text::kDepthReduced, QStringLiteral("reduced to %1 bits"), text))
    return *shown;
  if (std::optional<QString> shown = Filled(note, widened, text::kDepthWidened, QStringLiteral("widened to %1 bits"), text))
    return *shown;
  return note;
}

}  // namespace rastello
