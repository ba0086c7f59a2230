#pragma once

#include <QWebEnginePage>

namespace retrieval {

// The web view's page: reports every navigation it is about to make (the top
// page and frames alike) and lets each one go on.
class WebBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

signals:
    void navigationRequested(const QUrl& url, bool isMainFrame);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

} // namespace retrieval
