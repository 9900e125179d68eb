#pragma once
// Presets ▸ Save as preset… and Manage presets…: small requesters in the
// look of the program's own, like the Resize… requester.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace rastello {

using PresetTextLookup = std::function<QString(const char*)>;

// A name for a preset; OK only while the name may be a file's.
class PresetNameRequester : public QDialog {
 public:
  PresetNameRequester(QWidget* owner, const QString& title, const QString& name, const PresetTextLookup& text);
  QString Name() const;

 private:
  void UpdateEnabled();

  QLineEdit* name_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Modal; the name typed, or none when the user cancelled.
std::optional<QString> AskPresetName(QWidget* owner, const QString& title, const QString& name,
                                     const PresetTextLookup& text);

// The presets of a folder: rename, delete (a built-in one: back to as
// shipped), restore every built-in one. Changes are made at once.
class PresetManager : public QDialog {
 public:
  PresetManager(QWidget* owner, QString presetFolder, const PresetTextLookup& text);
  QListWidget* List() const { return list_; }
  // The actions of the buttons, for the buttons and the tests; `asked`
  // answers the rename's name requester and the delete's question.
  void RenameSelected(const std::function<std::optional<QString>(const QString& name)>& asked);
  void DeleteSelected(const std::function<bool(const QString& name)>& sure);
  void RestoreBuiltIns();

 private:
  void Refill(const QString& selected);
  void UpdateEnabled();
  QString SelectedName() const;

  QString folder_;
  PresetTextLookup text_;
  QListWidget* list_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* restore_ = nullptr;
};

}  // namespace rastello
