#include "shell/ui/settings_dialog.h"

#include "platform/user_options.h"
#include "shell/core/shell_controller.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace shell {

SettingsDialog::SettingsDialog(ShellController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* form = new QFormLayout;
    for (const platform::UserOption* option : platform::userOptions()) {
        Row row{option};
        const QString key = QString::fromLatin1(option->key);
        const int value = controller_.optionValue(*option);
        QWidget* field = nullptr;
        if (option->kind == platform::UserOption::Kind::Flag) {
            row.flag = new QCheckBox(option->label, this);
            row.flag->setChecked(value != 0);
            row.flag->setAccessibleName(option->label);
            field = row.flag;
            form->addRow(row.flag);
        } else {
            row.number = new QSpinBox(this);
            row.number->setRange(option->minimum, option->maximum);
            row.number->setValue(value);
            if (!option->unit.isEmpty()) {
                row.number->setSuffix(QLatin1Char(' ') + option->unit);
            }
            // A screen reader says the unit with the name, as the box shows it.
            row.number->setAccessibleName(
                option->unit.isEmpty()
                    ? option->label
                    : QStringLiteral("%1 (%2)").arg(option->label, option->unit));
            auto* label = new QLabel(option->label + QLatin1Char(':'), this);
            label->setBuddy(row.number);
            label->setAccessibleName(label->text());
            field = row.number;
            form->addRow(label, row.number);
        }
        field->setObjectName(key);
        if (!option->note.isEmpty()) {
            auto* note = new QLabel(option->note, this);
            note->setWordWrap(true);
            note->setAccessibleName(option->note);
            field->setAccessibleDescription(option->note);
            form->addRow(QString(), note);
        }
        rows_.push_back(row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QWidget* SettingsDialog::control(const platform::UserOption& option) const {
    for (const Row& row : rows_) {
        if (row.option == &option) {
            return row.number != nullptr ? static_cast<QWidget*>(row.number) : row.flag;
        }
    }
    return nullptr;
}

void SettingsDialog::apply() {
    for (const Row& row : rows_) {
        controller_.changeOption(*row.option, row.number != nullptr ? row.number->value()
                                                                    : int(row.flag->isChecked()));
    }
}

} // namespace shell
