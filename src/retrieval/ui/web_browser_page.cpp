#include "web_browser_page.h"

#include <QWebEngineHistory>

namespace retrieval {

WebBrowserPage::WebBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::urlChanged, this, &WebBrowserPage::report);
    // The history's entries settle when the load ends; the buttons follow then.
    connect(this, &QWebEnginePage::loadFinished, this, &WebBrowserPage::report);
}

void WebBrowserPage::report() {
    emit pageShown(url(), history()->canGoBack(), history()->canGoForward());
}

} // namespace retrieval
