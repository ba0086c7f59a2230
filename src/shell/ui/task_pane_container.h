#pragma once

// The page container: a header bar (the active page's caption; pages, back,
// forward, home and close buttons) over a stack of pages. It keeps the history
// of shown pages for back and forward itself; the window reacts to home and
// close.

#include "shell/core/page_navigator.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace shell {

class TaskPaneContainer : public QWidget {
    Q_OBJECT
public:
    explicit TaskPaneContainer(QWidget* parent = nullptr);

    // Adds a page with its caption; the first page added is the one shown.
    void addPage(QWidget* page, const QString& caption);

    // A switch by a page button: shows the page, gives it the keyboard focus
    // and records it in the history. Showing the active page changes nothing.
    void setActivePage(QWidget* page);
    QWidget* activePage() const;
    QString activeCaption() const;

    // The header's back and forward buttons.
    void goBack();
    void goForward();

    QWidget* header = nullptr;
    QLabel* captionLabel = nullptr;
    QToolButton* pagesButton = nullptr;
    QToolButton* backButton = nullptr;
    QToolButton* forwardButton = nullptr;
    QToolButton* homeButton = nullptr;
    QToolButton* closeButton = nullptr;
    QStackedWidget* pages = nullptr;

signals:
    void homeClicked();
    void closeClicked();

private:
    void showNavigatorPage();
    void updateHeader();

    PageNavigator navigator_{0};
    QStringList captions_;
};

} // namespace shell
