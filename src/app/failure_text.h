#pragma once
// The engine says why a row failed in fixed English words with details
// after them ("truncated", "i/o error: cannot open '…': …"). The window
// shows those words in the active language; paths, numbers and library
// messages stay as they are.
#include <QString>
#include <functional>

namespace rastello {

// `text` gives a catalogue key's text; a key without one keeps the English.
QString TranslateFailureReason(const QString& reason, const std::function<QString(const QString& key)>& text);

// What became of a deep source's bits ("16-bit kept", "reduced to 8 bits",
// "widened to 16 bits") in the active language; other notes stay as they are.
QString TranslateDepthNote(const QString& note, const std::function<QString(const QString& key)>& text);

}  // namespace rastello
