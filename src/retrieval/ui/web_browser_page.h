#pragma once

#include <QWebEnginePage>

namespace retrieval {

// The web view's page: reports the top-level page on show, with where the
// tab's history can go, whenever either may have changed (a navigation
// committed, a script changed the address, a load ended). Frames never
// report: only the main frame's address is the page's.
class WebBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebBrowserPage(QWebEngineProfile* profile, QObject* parent = nullptr);

signals:
    void pageShown(const QUrl& url, bool canGoBack, bool canGoForward);

private:
    void report();
};

} // namespace retrieval
