#pragma once

// The question "what video does this page hold?" put to yt-dlp.

#include "retrieval/core/ytdlp_locator.h"
#include "retrieval/core/ytdlp_output.h"
#include "retrieval/core/ytdlp_process.h"

#include <QObject>
#include <QString>

#include <functional>

namespace retrieval {

// What yt-dlp made of a page.
struct SiteAnswer {
    enum class Kind {
        Site,     // one of its site extractors read a video: `format` is the row's
        Generic,  // its generic reading found a video on the page
        Playlist, // a playlist or channel: `info.entries`
        Nothing,  // it found nothing (or the address is not a site it knows)
        Failed,   // it refused with `error`
        Stopped,
        Missing, // no yt-dlp to ask
    };
    Kind kind = Kind::Nothing;
    YtDlpInfo info;
    QString format;        // the default's choice for Site and Generic
    QString error;         // the plain sentence for Failed
    QStringList lastLines; // what yt-dlp said last
};

// Asks yt-dlp about one page at a time: `-J --no-playlist --flat-playlist`
// (a watch page in a list gives its video, a playlist page its entries without
// reading each), bounded to kTimeLimitMs and kOutputLimitBytes of answer.
class YtDlpResolve : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeLimitMs = 30000;
    static constexpr qint64 kOutputLimitBytes = 32 * 1024 * 1024;

    YtDlpResolve(YtDlpLocator& locator, std::function<FormatPreference()> preference,
                 QObject* parent = nullptr);

    void setTimeLimitMs(int limitMs) {
        timeLimitMs_ = limitMs;
        process_.setTimeLimitMs(limitMs);
    }
    // Extra arguments for every question (the cookies setting's).
    void setExtraArguments(std::function<QStringList()> extra) { extra_ = std::move(extra); }

    // False (and nothing asked) when no yt-dlp is found or one is under way.
    bool start(const QString& pageAddress);
    // Ends the child at once; `answered` (Stopped) follows.
    void stop() { process_.stop(); }
    bool busy() const { return process_.busy(); }
    YtDlpLocator& locator() { return locator_; }
    // The default's selector, for pages whose formats are not known yet.
    QString defaultSelector() const {
        return formatSelector(preference_ ? preference_() : FormatPreference::Best);
    }

signals:
    void answered(const retrieval::SiteAnswer& answer);

private:
    void finished(const YtDlpRunResult& result);

    YtDlpLocator& locator_;
    std::function<FormatPreference()> preference_;
    std::function<QStringList()> extra_;
    YtDlpProcess process_;
    int timeLimitMs_ = kTimeLimitMs;
};

} // namespace retrieval
