#pragma once

// The program's help window: the help file's table of contents beside the
// topic's page. It is not modal and stays open beside the main window. The
// help file is read through Qt Help; its collection lives in a temporary
// folder that goes with the window.

#include "platform/help_service.h"

#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <memory>

class QAction;
class QHelpContentWidget;
class QHelpEngine;

namespace shell {

// Pages of the help file (qthelp: addresses) shown as rich text.
class HelpPage : public QTextBrowser {
    Q_OBJECT
public:
    explicit HelpPage(QWidget* parent = nullptr);
    void setEngine(QHelpEngine* engine) { engine_ = engine; }
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QHelpEngine* engine_ = nullptr;
};

class HelpWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    ~HelpWindow() override;

    // Reads the help file; false when it is not a help file this window can
    // show. Opening the file already open does nothing.
    bool open(const QString& helpFile);
    // The table of contents with the first topic.
    void showContents();
    // The topic with this identifier; a file without it says so in the page.
    void showTopic(const QString& identifier);

    QUrl currentPage() const { return page->source(); }

    // The lines "About Clipharbor" shows (the program's version, the yt-dlp
    // it runs with its version and age), asked each time it is shown.
    void setAboutLines(std::function<QStringList()> lines) { aboutLines_ = std::move(lines); }
    // Help > About Clipharbor: the lines in the page.
    void showAbout();

    QHelpContentWidget* contents = nullptr;
    HelpPage* page = nullptr;
    QAction* aboutAction = nullptr;

private:
    void showPage(const QUrl& url);
    void markInContents();

    QTemporaryDir collectionDir_;
    std::unique_ptr<QHelpEngine> engine_;
    QString helpFile_;
    QString namespace_;
    std::function<QStringList()> aboutLines_;
};

// The help viewer behind the platform's help service: opens one help window
// on the first request, over the main window.
class HelpWindowHost final : public platform::HelpViewer {
public:
    ~HelpWindowHost() override;
    void setParentWindow(QWidget* window) { parent_ = window; }
    // What the help window's "About Clipharbor" shows.
    void setAboutLines(std::function<QStringList()> lines) { aboutLines_ = std::move(lines); }

    void showContents(const QString& helpFile) override;
    void showTopic(const QString& helpFile, const QString& identifier) override;
    void closeAll() override;

    HelpWindow* window() const { return window_; }

private:
    HelpWindow* windowFor(const QString& helpFile);

    QPointer<QWidget> parent_;
    QPointer<HelpWindow> window_;
    std::function<QStringList()> aboutLines_;
};

} // namespace shell
