#pragma once

// Word when work ends unseen: a download or a conversion run that ends
// (done or failed) while the window is not the active one gives a desktop
// notice. What ends together (within one batch time) gives one notice, not
// one per row; the user's option turns them off.

#include "platform/desktop_notices.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

namespace shell {

class DoneNotices : public QObject {
    Q_OBJECT
public:
    // windowActive: the user looks at the window now; enabled: the option.
    DoneNotices(platform::NoticeSender& sender, std::function<bool()> windowActive,
                std::function<bool()> enabled, QObject* parent = nullptr);

    // What ends within this time of the first end goes into its notice.
    static constexpr int kBatchMs = 1500;
    void setBatchMs(int ms) { batch_.setInterval(ms); }

    // A download's file has its final name, or a row failed (its address).
    void downloadEnded(const QString& fileOrAddress, bool ok);
    // A conversion run ended: its (first) output file, or its failure.
    void conversionEnded(const QString& file, bool ok);

    // The notice for these ends (at least one), as it is sent.
    struct End {
        bool download;
        bool ok;
        QString name; // a file path, or a failed download's address
    };
    static platform::Notice noticeFor(const std::vector<End>& ends);

private:
    void ended(End end);
    void flush();

    platform::NoticeSender& sender_;
    std::function<bool()> windowActive_;
    std::function<bool()> enabled_;
    QTimer batch_;
    std::vector<End> pending_;
};

} // namespace shell
