#pragma once

// The folder picker: the user chooses a folder, starting at a given one.

#include <QString>
#include <optional>

namespace platform {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Nothing when the user cancels; otherwise the picked folder's file-system
    // path, empty when the picked item has none.
    virtual std::optional<QString> pickFolder(const QString& startFolder) = 0;
};

} // namespace platform
