#include "shell/ui/folder_dialog_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QUrl>

namespace shell {

std::optional<QString> FolderDialogPicker::pickFolder(const QString& startFolder) {
    const QUrl picked = QFileDialog::getExistingDirectoryUrl(
        window_, QString(), QUrl::fromLocalFile(startFolder), QFileDialog::ShowDirsOnly);
    if (picked.isEmpty()) {
        return std::nullopt;
    }
    // A pick that is no local folder has no file-system path.
    return picked.isLocalFile() ? QDir::toNativeSeparators(picked.toLocalFile()) : QString();
}

} // namespace shell
