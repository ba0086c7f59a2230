#include "platform/desktop_notices.h"

#include "platform/shell_opener.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenFolder = QStringLiteral("open-folder");
const QString kPlay = QStringLiteral("play");

} // namespace

struct DesktopNotices::Bus {
    QDBusConnection connection;
};

DesktopNotices::DesktopNotices(ShellOpener& opener, const QString& busAddress, QObject* parent)
    : QObject(parent), opener_(opener),
      bus_(std::make_unique<Bus>(Bus{
          busAddress.isEmpty()
              ? QDBusConnection::sessionBus()
              : QDBusConnection::connectToBus(busAddress, QStringLiteral("clipharbor-notices"))})) {
    if (!bus_->connection.isConnected()) {
        return;
    }
    bus_->connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(actionInvoked(uint, QString)));
    bus_->connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                             this, SLOT(notificationClosed(uint, uint)));
    // Asked beside the UI thread; until it answers notices go without buttons.
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(ask, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        actions_ = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
        w->deleteLater();
    });
}

DesktopNotices::~DesktopNotices() {
    if (bus_->connection.isConnected() &&
        bus_->connection.name() != QDBusConnection::sessionBus().name()) {
        QDBusConnection::disconnectFromBus(bus_->connection.name());
    }
}

void DesktopNotices::send(const Notice& notice) {
    if (!bus_->connection.isConnected()) {
        return;
    }
    QStringList actions;
    if (actions_) {
        if (!notice.folder.isEmpty()) {
            actions << kOpenFolder << QStringLiteral("Open folder");
        }
        if (!notice.playFile.isEmpty()) {
            actions << kPlay << QStringLiteral("Play");
        }
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("clipharbor"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Clipharbor") << uint(0) << QStringLiteral("clipharbor")
         << notice.summary << notice.body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                // No service, or it failed: the notice is not shown, nothing else.
                if (reply.isValid() && (!notice.folder.isEmpty() || !notice.playFile.isEmpty())) {
                    shown_[reply.value()] = notice;
                }
                w->deleteLater();
            });
}

void DesktopNotices::actionInvoked(uint id, const QString& action) {
    const auto found = shown_.find(id);
    if (found == shown_.end()) {
        return; // another program's notice
    }
    if (action == kOpenFolder && !found->second.folder.isEmpty()) {
        opener_.open(QUrl::fromLocalFile(found->second.folder).toString());
    } else if (action == kPlay && !found->second.playFile.isEmpty()) {
        opener_.open(QUrl::fromLocalFile(found->second.playFile).toString());
    }
}

void DesktopNotices::notificationClosed(uint id, uint reason) {
    (void)reason;
    shown_.erase(id);
}

} // namespace platform
