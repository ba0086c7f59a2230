#include "platform/desktop_notices.h"

namespace platform {

// No notification service is used on Windows yet: notices are not shown.
struct DesktopNotices::Bus {};

DesktopNotices::DesktopNotices(ShellOpener& opener, const QString&, QObject* parent)
    : QObject(parent), opener_(opener), bus_(std::make_unique<Bus>()) {}

DesktopNotices::~DesktopNotices() = default;

void DesktopNotices::send(const Notice&) {}

void DesktopNotices::actionInvoked(uint, const QString&) {}

void DesktopNotices::notificationClosed(uint, uint) {}

} // namespace platform
