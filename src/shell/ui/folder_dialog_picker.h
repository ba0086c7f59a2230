#pragma once

// The product's folder picker: the desktop's folder dialog.

#include "platform/folder_picker.h"

#include <QPointer>
#include <QWidget>

namespace shell {

class FolderDialogPicker final : public platform::FolderPicker {
public:
    void setParentWindow(QWidget* window) { window_ = window; }
    std::optional<QString> pickFolder(const QString& startFolder) override;

private:
    QPointer<QWidget> window_;
};

} // namespace shell
