#pragma once

// The settings dialog: one row for each of the user's options, in the
// table's order (platform::userOptions()): a number as a spin box with its
// range and unit, a flag as a check box. OK hands each changed value to the
// shell's logic, which keeps it and announces it; Cancel changes nothing.

#include <QDialog>

#include <vector>

class QAbstractButton;
class QCheckBox;
class QSpinBox;

namespace platform {
struct UserOption;
}

namespace shell {

class ShellController;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(ShellController& controller, QWidget* parent = nullptr);

    // The control of an option (objectName: the option's key).
    QWidget* control(const platform::UserOption& option) const;
    QAbstractButton* okButton = nullptr;
    QAbstractButton* cancelButton = nullptr;

private:
    void apply();

    struct Row {
        const platform::UserOption* option;
        QSpinBox* number = nullptr;
        QCheckBox* flag = nullptr;
    };
    ShellController& controller_;
    std::vector<Row> rows_;
};

} // namespace shell
