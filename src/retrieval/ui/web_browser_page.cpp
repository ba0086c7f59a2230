#include "web_browser_page.h"

namespace retrieval {

bool WebBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    emit navigationRequested(url, isMainFrame);
    return true;
}

} // namespace retrieval
