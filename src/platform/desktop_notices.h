#pragma once

// Desktop notifications: a notice when work ends while the user looks
// elsewhere. On Linux, the freedesktop notification service over D-Bus; where
// there is none (or it does not answer) a notice is simply not shown.

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace platform {

class ShellOpener;

struct Notice {
    QString summary;
    QString body;
    QString folder;   // "Open folder" shows it; empty: no such action
    QString playFile; // "Play" opens it; empty: no such action
};

class NoticeSender {
public:
    virtual ~NoticeSender() = default;
    // Returns at once; the notice goes out beside the caller.
    virtual void send(const Notice& notice) = 0;
};

class DesktopNotices final : public QObject, public NoticeSender {
    Q_OBJECT
public:
    // The service on the session bus, or on the bus at busAddress (a test's
    // own); its actions open through opener.
    explicit DesktopNotices(ShellOpener& opener, const QString& busAddress = QString(),
                            QObject* parent = nullptr);
    ~DesktopNotices() override;
    void send(const Notice& notice) override;
    // The service said it shows buttons ("Open folder", "Play").
    bool showsActions() const { return actions_; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    struct Bus;
    ShellOpener& opener_;
    std::unique_ptr<Bus> bus_;
    // Whether the service shows buttons; asked once at start.
    bool actions_ = false;
    // The notices on show, by the service's number, for their actions.
    std::map<uint, Notice> shown_;
};

} // namespace platform
