#pragma once

// Downloads a web page starts (and links the user clicks that turn into
// downloads) are offered, never taken: the files a page asks for gather in one
// prompt that lists each address and its size, and only "Add to list" puts
// them into the download list. "Ignore" silences the page for the rest of its
// visit; so does a page that keeps asking past kPromptsPerVisit prompts.

#include <QString>
#include <vector>

namespace retrieval {

class DownloadListTarget;

struct DownloadOffer {
    QString address;
    qint64 sizeBytes = -1; // -1 when the server did not say
};

class DownloadOfferView {
public:
    virtual ~DownloadOfferView() = default;
    // Opens the prompt, or shows the longer list in the prompt already open.
    // Must return at once.
    virtual void showDownloadOffers(const std::vector<DownloadOffer>& offers) = 0;
    virtual void showStatus(const QString& text) = 0;
};

class DownloadOffers {
public:
    static constexpr int kPromptsPerVisit = 3;
    static constexpr std::size_t kMaxListed = 200;

    explicit DownloadOffers(DownloadListTarget& downloads) : downloads_(downloads) {}
    void setView(DownloadOfferView* view) { view_ = view; }

    // Another page opened in the view: its own prompts may come.
    void newVisit();
    // The page asked for a download.
    void offer(const QString& address, qint64 sizeBytes);
    // The prompt's answers.
    void addToList();
    void ignore();

    const std::vector<DownloadOffer>& offered() const { return offered_; }
    bool promptOpen() const { return !offered_.empty(); }
    bool silenced() const { return silenced_; }

private:
    DownloadListTarget& downloads_;
    DownloadOfferView* view_ = nullptr;
    std::vector<DownloadOffer> offered_; // the open prompt's list
    int prompts_ = 0;
    bool silenced_ = false;
};

} // namespace retrieval
