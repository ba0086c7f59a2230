#include "platform/clipboard_source.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

QString SystemClipboard::text() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr ? clipboard->text() : QString();
}

SystemClipboard::~SystemClipboard() {
    QObject::disconnect(changed_);
}

void SystemClipboard::setChangeHandler(std::function<void()> changed) {
    QObject::disconnect(changed_);
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr && changed) {
        changed_ = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                                    [changed = std::move(changed)] { changed(); });
    }
}

} // namespace platform
