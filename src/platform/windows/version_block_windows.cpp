// The version block of a Windows program file: its version resource, as the
// system's version functions hand it out.

#include "platform/version.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<QByteArray> readVersionBlock(const QString& path) {
    const auto* name = reinterpret_cast<const wchar_t*>(path.utf16());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    if (size == 0) {
        return std::nullopt;
    }
    // One byte more than asked for, as the system's own readers do.
    std::vector<char> buffer(size + 1);
    if (!GetFileVersionInfoW(name, 0, size, buffer.data())) {
        return std::nullopt;
    }
    return QByteArray(buffer.data(), static_cast<qsizetype>(size));
}

} // namespace platform
