#include "app/preset_requester.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/qt_text.h"
#include "app/requester.h"
#include "app/text_keys.h"
#include "convert/preset.h"

namespace rastello {
namespace {

constexpr int kNameWidth = 420, kNameHeight = 150;
constexpr int kManagerWidth = 580, kManagerHeight = 300;
constexpr int kButtonWidth = 170;

// The band and the buttons at the requester's foot, as the program's own requesters have them.
void AddBand(QDialog* dialog, const RequesterStyle& style, int width, int height) {
  if (style.lineKind < 1 || style.lineKind > 3) return;
  auto* band = new QWidget(dialog);
  band->setGeometry(0, height - 35, width, 35);
  FillBackground(band, style.lineColor);
}

void Prepare(QDialog* dialog, const QString& title, int width, int height, RequesterStyle* style) {
  *style = StyleForPalette(StyleOf(RequesterKind::Question), dialog->palette());
  dialog->setWindowTitle(title);
  dialog->setFixedSize(width, height);
  FillBackground(dialog, style->backColor);
  if (style->font) dialog->setFont(*style->font);
}

void CentreOn(QDialog* dialog, QWidget* owner, int width, int height) {
  if (owner) dialog->move(owner->geometry().center() - QPoint(width / 2, height / 2));
}

}  // namespace

PresetNameRequester::PresetNameRequester(QWidget* owner, const QString& title, const QString& name,
                                         const PresetTextLookup& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  RequesterStyle style;
  Prepare(this, title, kNameWidth, kNameHeight, &style);
  auto* label = new QLabel(text(text::kPresetName), this);
  label->setGeometry(10, 10, kNameWidth - 20, 22);
  name_ = new QLineEdit(name, this);
  name_->setObjectName("name");
  name_->setGeometry(10, 35, kNameWidth - 20, 27);
  hint_ = new QLabel(text(text::kPresetBadName), this);
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setGeometry(10, 66, kNameWidth - 20, kNameHeight - 105);
  QFont small = font();
  small.setBold(false);
  hint_->setFont(small);
  AddBand(this, style, kNameWidth, kNameHeight);
  auto* cancel = new QPushButton(text(text::kGenCancel), this);
  cancel->setObjectName("negative");
  cancel->setGeometry(kNameWidth - 95, kNameHeight - 30, 90, 25);
  cancel->setAutoDefault(false);
  ok_ = new QPushButton(text(text::kGenOk), this);
  ok_->setObjectName("affirmative");
  ok_->setGeometry(kNameWidth - 190, kNameHeight - 30, 90, 25);
  ok_->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (ok_->isEnabled()) done(1);
  });
  connect(name_, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
  UpdateEnabled();
  CentreOn(this, owner, kNameWidth, kNameHeight);
}

QString PresetNameRequester::Name() const { return name_->text(); }

void PresetNameRequester::UpdateEnabled() {
  const bool fine = PresetNameProblem(FromQString(Name())).empty();
  ok_->setEnabled(fine);
  // The rule is shown only while it is broken (and not for the empty field
  // the requester may start with).
  hint_->setVisible(!fine && !Name().isEmpty());
}

std::optional<QString> AskPresetName(QWidget* owner, const QString& title, const QString& name,
                                     const PresetTextLookup& text) {
  PresetNameRequester requester(owner, title, name, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Name();
}

PresetManager::PresetManager(QWidget* owner, QString presetFolder, const PresetTextLookup& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      folder_(std::move(presetFolder)),
      text_(text) {
  RequesterStyle style;
  Prepare(this, text(text::kPresetManageTitle), kManagerWidth, kManagerHeight, &style);
  list_ = new QListWidget(this);
  list_->setObjectName("presets");
  list_->setGeometry(10, 10, kManagerWidth - kButtonWidth - 30, kManagerHeight - 55);
  const int x = kManagerWidth - kButtonWidth - 10;
  rename_ = new QPushButton(text(text::kPresetRename), this);
  rename_->setObjectName("rename");
  rename_->setGeometry(x, 10, kButtonWidth, 27);
  delete_ = new QPushButton(text(text::kPresetDelete), this);
  delete_->setObjectName("delete");
  delete_->setGeometry(x, 45, kButtonWidth, 27);
  restore_ = new QPushButton(text(text::kPresetRestore), this);
  restore_->setObjectName("restore");
  restore_->setGeometry(x, 80, kButtonWidth, 45);
  QFont small = font();
  small.setBold(false);
  restore_->setFont(small);
  list_->setFont(small);
  AddBand(this, style, kManagerWidth, kManagerHeight);
  auto* close = new QPushButton(text(text::kPresetClose), this);
  close->setObjectName("affirmative");
  close->setGeometry(kManagerWidth - 95, kManagerHeight - 30, 90, 25);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, [this] { done(1); });
  connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateEnabled(); });
  connect(rename_, &QPushButton::clicked, this, [this] {
    RenameSelected([this](const QString& name) {
      return AskPresetName(this, text_(text::kPresetRenameTitle), name, text_);
    });
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    DeleteSelected([this](const QString& name) {
      return ShowRequester(RequesterKind::Question, text_(text::kPresetSureDelete).arg(name));
    });
  });
  connect(restore_, &QPushButton::clicked, this, [this] { RestoreBuiltIns(); });
  Refill(QString());
  CentreOn(this, owner, kManagerWidth, kManagerHeight);
}

QString PresetManager::SelectedName() const {
  const QListWidgetItem* item = list_->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

void PresetManager::Refill(const QString& selected) {
  list_->clear();
  const std::string folder = FromQString(folder_);
  for (const std::string& name : PresetNames(folder)) {
    QString shown = ToQString(name);
    if (IsBuiltInPreset(name))
      shown += " " + text_(HasPresetFile(folder, name) ? text::kPresetChanged : text::kPresetBuiltIn);
    auto* item = new QListWidgetItem(shown, list_);
    item->setData(Qt::UserRole, ToQString(name));
    if (ToQString(name) == selected) list_->setCurrentItem(item);
  }
  if (!list_->currentItem() && list_->count() > 0) list_->setCurrentRow(0);
  UpdateEnabled();
}

void PresetManager::UpdateEnabled() {
  const std::string name = FromQString(SelectedName());
  const std::string folder = FromQString(folder_);
  rename_->setEnabled(!name.empty());
  // A built-in preset as shipped has nothing to delete.
  delete_->setEnabled(!name.empty() && HasPresetFile(folder, name));
  bool changed = false;
  for (std::string_view builtIn : BuiltInPresetNames()) changed = changed || HasPresetFile(folder, builtIn);
  restore_->setEnabled(changed);
}

void PresetManager::RenameSelected(const std::function<std::optional<QString>(const QString& name)>& asked) {
  const QString from = SelectedName();
  if (from.isEmpty()) return;
  const std::optional<QString> to = asked(from);
  if (!to || *to == from) return;
  const std::string folder = FromQString(folder_);
  if (IsBuiltInPreset(FromQString(*to)) || HasPresetFile(folder, FromQString(*to))) {
    ShowRequester(RequesterKind::Warning, text_(text::kPresetNameTaken));
    return;
  }
  if (!RenamePreset(folder, FromQString(from), FromQString(*to))) {
    ShowRequester(RequesterKind::Error, text_(text::kPresetNotSaved) + "\n" + *to);
    return;
  }
  Refill(*to);
}

void PresetManager::DeleteSelected(const std::function<bool(const QString& name)>& sure) {
  const QString name = SelectedName();
  const std::string folder = FromQString(folder_);
  if (name.isEmpty() || !HasPresetFile(folder, FromQString(name)) || !sure(name)) return;
  DeletePresetFile(folder, FromQString(name));
  Refill(name);
}

void PresetManager::RestoreBuiltIns() {
  const QString selected = SelectedName();
  for (std::string_view name : BuiltInPresetNames()) DeletePresetFile(FromQString(folder_), name);
  Refill(selected);
}

}  // namespace rastello
