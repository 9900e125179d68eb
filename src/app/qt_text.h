#pragma once
// The boundary to Qt: the app data keeps UTF-8, the window shows QString.
#include <QString>
#include <string>
#include <string_view>

#include "app/language.h"

namespace rastello {

inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

// The text of key in the active language, empty when it has none.
inline QString CatalogText(const Catalog& catalog, std::string_view key) { return ToQString(catalog.Text(key)); }

}  // namespace rastello
