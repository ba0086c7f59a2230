#include "conversion/ui/converter_page.h"
#include "explorer/core/explorer_controller.h"
#include "explorer/ui/explorer_page.h"
#include "explorer/ui/shell_list_view.h"
#include "loopback_http_server.h"
#include "media_page_fixtures.h"
#include "platform/application_help.h"
#include "platform/settings_store.h"
#include "platform/user_options.h"
#include "retrieval/core/browse_controller.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/choice_dialog.h"
#include "retrieval/ui/download_panel.h"
#include "shell/subsystem_links.h"
#include "shell/ui/accessible_combo_box.h"
#include "shell/ui/link_label.h"
#include "shell/ui/message_box_sink.h"
#include "shell/ui/settings_dialog.h"
#include "shell/ui/task_pane_container.h"
#include "shell/ui/tform1.h"
#include "shell_test_fakes.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace {

// The real window with its real pages under a temporary home; the clipboard,
// the desktop opener, the folder picker and the message boxes are stand-ins.
class Form1Test : public testing::Test {
protected:
    std::unique_ptr<shell::TForm1> makeForm() {
        platform::AddressSettings addresses;
        addresses.StartPageAddress = "about:blank";
        browse = std::make_unique<retrieval::BrowseController>(addresses);
        shellLogic = std::make_unique<shell::ShellController>(
            shell::ShellServices{settings, clipboard, opener, picker, sink, help, addresses});
        const shell::WindowParts parts{*browse, downloads, resolver, conversion, fileExplorer};
        shell::linkSubsystems(*shellLogic, parts);
        auto form = std::make_unique<shell::TForm1>(*shellLogic, parts);
        form->FormCreate();
        return form;
    }
    QString settingsFile() const { return home.configHome() + "/Clipharbor_HD/Clipharbor_HD.conf"; }
    QString storedFolder() {
        return platform::UserSettingsStore().readString("videodir").value_or("<none>");
    }
    QString defaultDir() const { return home.path("clipharbor/Clipharbor_HD"); }

    chtest::TempHome home;
    platform::UserSettingsStore settings;
    chtest::FixedClipboard clipboard;
    chtest::RecordingOpener opener;
    chtest::ScriptedPicker picker;
    chtest::RecordingSink sink;
    chtest::RecordingHelp help;
    std::unique_ptr<retrieval::BrowseController> browse;
    retrieval::DownloadQueue downloads{opener};
    // Watch pages and their streams come from this server.
    chtest::LoopbackHttpServer server;
    retrieval::HttpClient http1;
    retrieval::WatchPageResolver resolver{
        http1, retrieval::StreamHosts{"127.0.0.1:" + std::to_string(server.port()), "dl.invalid"},
        downloads};
    conversion::ConversionController conversion{conversion::ConversionServices{sink, help}};
    explorer::ExplorerController fileExplorer{opener};
    // Made with each window and linked as main() links it; declared after the
    // subsystems, so it goes before them.
    std::unique_ptr<shell::ShellController> shellLogic;
};

TEST_F(Form1Test, StartUpLeavesTheWindowReady) {
    clipboard.contents = "see http://www.youtube.com/watch?v=q1 \n";
    auto form = makeForm();

    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    EXPECT_EQ(form->objectName(), "Form1");
    // Opens large enough for every control of its layout.
    EXPECT_GE(form->normalGeometry().width(), form->minimumSizeHint().width());
    EXPECT_GE(form->normalGeometry().height(), form->minimumSizeHint().height());
    EXPECT_EQ(form->windowTitle(), "Clipharbor_HD");
    EXPECT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePagebrowser);
    EXPECT_EQ(form->mxTaskPanePro1->captionLabel->text(), "Browser");
    EXPECT_FALSE(form->mxTaskPanePro1->backButton->isEnabled());
    EXPECT_FALSE(form->mxTaskPanePro1->forwardButton->isEnabled());
    EXPECT_FALSE(form->mxTaskPanePro1->pagesButton->isEnabled());
    EXPECT_EQ(form->mxTaskPanePagebrowser->URLs->currentText(),
              "see http://www.youtube.com/watch?v=q1");
    EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), defaultDir());
    // Opening the window clears the queue's pause flag and runs it.
    downloads.setDownloadsStopped(true);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_FALSE(downloads.downloadsStopped());
    EXPECT_TRUE(downloads.running());
    // The start page's arrival leaves the copied address where it is.
    ASSERT_TRUE(chtest::waitUntil([&] { return !browse->state().exampleAddressPending; }, 30000));
    EXPECT_EQ(form->mxTaskPanePagebrowser->URLs->currentText(),
              "see http://www.youtube.com/watch?v=q1");
}

TEST_F(Form1Test, GetVideoPutsTheWatchPagesStreamIntoTheListAndDownloadsIt) {
    const std::string token(46, 'T');
    chtest::HttpResponse watch;
    watch.body = "<html>\r\n<script>\r\n  var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" + token +
                 "&l=1\";\r\n</script>\r\n</html>\r\n";
    server.route("/watch", watch);
    chtest::HttpResponse stream;
    stream.generatedBytes = 3000;
    server.route("/get_video", stream);
    downloads.setPauseMs(100);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    retrieval::BrowserPage& page = *form->mxTaskPanePagebrowser;
    page.URLs->setEditText(QString::fromStdString(server.url("/watch?v=abcdefghijk")));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.rowCount() == 1; }, 20000));
    EXPECT_EQ(downloads.rows().front().url.toStdString(),
              server.url("/get_video?asv=&video_id=abcdefghijk&t=" + token + "&fmt=18"));
    EXPECT_TRUE(QFileInfo(form->controller().folders().tempDir + "temp.txt").isFile());

    // The queue takes the new row: the stream lands in FlvDir under ".avi".
    ASSERT_TRUE(
        chtest::waitUntil([&] { return !downloads.rows().front().filePath.isEmpty(); }, 20000));
    const QFileInfo file(downloads.rows().front().filePath);
    EXPECT_EQ(file.fileName(), "flv0video.avi");
    EXPECT_EQ(file.size(), 3000);
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    EXPECT_TRUE(sink.messages.isEmpty());
}

TEST_F(Form1Test, GetVideoOnAPageWithoutVideoSaysSoAndAddsNoRow) {
    server.route("/plain", chtest::HttpResponse{});
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage& page = *form->mxTaskPanePagebrowser;
    page.URLs->setEditText(QString::fromStdString(server.url("/plain")));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return !sink.messages.isEmpty(); }, 20000));
    EXPECT_EQ(sink.messages, QStringList{"No video"});
    // Below it: the page it read, what it looked for and what to try.
    ASSERT_EQ(sink.details.size(), 1);
    EXPECT_TRUE(sink.details[0].contains(QString::fromStdString(server.url("/plain"))));
    EXPECT_TRUE(sink.details[0].contains("Looked for: video players"));
    EXPECT_TRUE(sink.details[0].contains("Try this:"));
    EXPECT_EQ(downloads.rowCount(), 0);
    EXPECT_TRUE(chtest::waitUntil([&] { return page.status->text() == "No video"; }));
}

// The program's message boxes, real ones: a short text ("No video") still
// leaves room for the whole title and the frame's buttons.
TEST(MessageBoxes, AreWideEnoughForTheirTitle) {
    QWidget owner;
    owner.show();
    shell::MessageBoxSink boxes;
    boxes.setParentWindow(&owner);
    for (const bool withDetail : {false, true}) {
        SCOPED_TRACE(withDetail);
        int widthPx = 0;
        int titlePx = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                widthPx = box->width();
                titlePx = box->fontMetrics().horizontalAdvance(box->windowTitle());
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        poll.start(50);
        if (withDetail) {
            boxes.showMessageWithDetail("No video", "detail");
        } else {
            boxes.showMessage("No video");
        }
        ASSERT_GT(widthPx, 0);
        EXPECT_GE(widthPx, titlePx + 150);
    }
}

TEST_F(Form1Test, AMessageBoxClosingNeverRestartsStoppedDownloads) {
    server.route("/plain", chtest::HttpResponse{});
    chtest::HttpResponse stream;
    stream.generatedBytes = 3000;
    server.route("/stream", stream);
    downloads.setPauseMs(100);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage& page = *form->mxTaskPanePagebrowser;

    QTest::mouseClick(page.mxTPButton10, Qt::LeftButton); // the user's Stop
    ASSERT_EQ(page.mxTPButton10->text(), "Start downloads");
    downloads.appendRow(QString::fromStdString(server.url("/stream")));
    // "No video" opens the program's message box; closing it activates the window.
    page.URLs->setEditText(QString::fromStdString(server.url("/plain")));
    QTest::mouseClick(page.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return !sink.messages.isEmpty(); }, 20000));
    chtest::waitUntil([] { return false; }, 600);
    EXPECT_TRUE(downloads.downloadsStopped());
    EXPECT_EQ(server.requestCount("/stream"), 0);
    EXPECT_EQ(page.mxTPButton10->text(), "Start downloads");

    QTest::mouseClick(page.mxTPButton10, Qt::LeftButton); // the user starts again
    ASSERT_TRUE(
        chtest::waitUntil([&] { return !downloads.rows().front().filePath.isEmpty(); }, 20000));
    EXPECT_EQ(page.mxTPButton10->text(), "Stop downloads");
}

TEST_F(Form1Test, ControlsCarryTheirNames) {
    auto form = makeForm();
    const std::pair<QWidget*, QString> named[] = {
        {form->mxTPButton5, "Browser"},
        {form->mxTPButton6, "Converter"},
        {form->mxTPButton7, "Files"},
        {form->mxTPButton1, "Help"},
        {form->mxTPButton14, "E-mail"},
        {form->mxTPButton15, "Web Site"},
        {form->Label1, form->Label1->text()},
        {form->mxTaskPanePro1->backButton, "Previous page"},
        {form->mxTaskPanePro1->forwardButton, "Next page"},
        {form->mxTaskPanePro1->homeButton, "Home page"},
        {form->mxTaskPanePro1->closeButton, "Close"},
        {form->mxTaskPanePro1->pagesButton, "Pages"},
    };
    for (const auto& [widget, name] : named) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), name) << widget->objectName().toStdString();
    }
    // Every button that shows only a picture says what it does when pointed at.
    const QList<QToolButton*> pictureButtons = form->findChildren<QToolButton*>();
    for (QToolButton* button : pictureButtons) {
        if (button->text().isEmpty() && button->isVisibleTo(form.get())) {
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        }
    }
    EXPECT_EQ(form->mxTaskPanePageConverter->mxImageButton3->toolTip(), "Convert");
    EXPECT_EQ(form->Label1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_NE(form->findChild<QWidget*>("mxContainer5"), nullptr);
    EXPECT_NE(form->findChild<QWidget*>("mxContainer12"), nullptr);
    EXPECT_NE(form->findChild<QWidget*>("mxTaskPanePro1"), nullptr);
}

// One click after another on the real window; after each, the page shown and
// whether the header's back and forward buttons can be used.
struct Step {
    const char* click;
    const char* page;
    bool back;
    bool forward;
};

TEST_F(Form1Test, PageButtonsAndHeaderHistory) {
    auto form = makeForm();
    form->show();
    shell::TaskPaneContainer* pane = form->mxTaskPanePro1;
    const std::map<std::string, QAbstractButton*> buttons = {
        {"Browser", form->mxTPButton5},
        {"Converter", form->mxTPButton6},
        {"Files", form->mxTPButton7},
        {"Converter <- Back", form->mxTaskPanePageConverter->mxTPButton17},
        {"Converter Next ->", form->mxTaskPanePageConverter->mxTPButton19},
        {"Explorer <- Back", form->mxTaskPanePageExplorer->mxTPButton8},
        {"header back", pane->backButton},
        {"header forward", pane->forwardButton},
    };
    const Step steps[] = {
        {"Converter", "Video Converter", false, false},
        {"Files", "Explorer", true, false},
        {"header back", "Video Converter", false, true},
        // The start page is not in the history: back once more does nothing.
        {"header back", "Video Converter", false, true},
        {"header forward", "Explorer", true, false},
        {"Explorer <- Back", "Video Converter", true, false},
        {"Converter <- Back", "Browser", true, false},
        {"Browser", "Browser", true, false},
        {"header back", "Video Converter", true, true},
        {"Converter Next ->", "Explorer", true, false},
        {"header back", "Video Converter", true, true},
        {"Files", "Explorer", true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click);
        QTest::mouseClick(buttons.at(step.click), Qt::LeftButton);
        EXPECT_EQ(pane->captionLabel->text(), step.page);
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(pane->captionLabel)->text(QAccessible::Name),
            QString("Page: ") + step.page);
        EXPECT_EQ(pane->activeCaption(), step.page);
        EXPECT_EQ(pane->activePage()->objectName(),
                  QString(step.page) == "Browser"           ? "mxTaskPanePagebrowser"
                  : QString(step.page) == "Video Converter" ? "mxTaskPanePageConverter"
                                                            : "mxTaskPanePageExplorer");
        EXPECT_EQ(pane->backButton->isEnabled(), step.back);
        EXPECT_EQ(pane->forwardButton->isEnabled(), step.forward);
    }
}

TEST_F(Form1Test, BrowseFilesShowsTheDownloadFolder) {
    auto form = makeForm();
    // Even after the user went elsewhere in the list.
    form->mxTaskPanePageExplorer->ShellList->setPath(defaultDir() + "/temp");
    QTest::mouseClick(form->mxTaskPanePagebrowser->mxContainer4->mxTPButton9brw, Qt::LeftButton);
    // The handler runs after the click has returned.
    EXPECT_TRUE(chtest::waitUntil(
        [&] { return form->mxTaskPanePro1->activePage() == form->mxTaskPanePageExplorer; }));
    EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), defaultDir() + "/flv");
}

TEST_F(Form1Test, BrowseFilesWithTheDownloadFolderGoneReportsIt) {
    auto form = makeForm();
    ASSERT_TRUE(QDir(defaultDir() + "/flv").removeRecursively());
    QTest::mouseClick(form->mxTaskPanePagebrowser->mxContainer4->mxTPButton9brw, Qt::LeftButton);
    EXPECT_TRUE(chtest::waitUntil([&] { return sink.errors.size() == 1; }));
    EXPECT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePageExplorer);
    ASSERT_EQ(sink.errors.size(), 1);
    EXPECT_TRUE(sink.errors[0].endsWith("\n" + defaultDir() + "/flv/"))
        << sink.errors[0].toStdString();
    // The view keeps the folder it showed.
    EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), defaultDir());
}

TEST_F(Form1Test, ClosingStopsDownloads) {
    for (const char* how : {"header close", "window close", "ctrl+q"}) {
        SCOPED_TRACE(how);
        auto form = makeForm();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_FALSE(downloads.downloadsStopped());
        if (std::string(how) == "header close") {
            QTest::mouseClick(form->mxTaskPanePro1->closeButton, Qt::LeftButton);
        } else if (std::string(how) == "ctrl+q") {
            QTest::keyClick(form->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            ASSERT_TRUE(chtest::waitUntil([&] { return !form->isVisible(); }, 10000));
        } else {
            form->close();
        }
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(downloads.downloadsStopped());
    }
}

// Closing while downloads run asks once; "No" keeps the window and the
// downloads, "Don't ask again" with a quit holds for the next runs.
TEST_F(Form1Test, ClosingWhileDownloadsRunAsksOnce) {
    chtest::HttpResponse paced;
    paced.generatedBytes = 10000000;
    paced.chunkBytes = 4096;
    paced.chunkDelayMs = 100;
    server.route("/long", paced);
    downloads.appendRow(QString::fromStdString(server.url("/long")));
    downloads.appendRow(QString::fromStdString(server.url("/long?2")));

    // Answers the question when it shows: records its text, ticks the box as
    // told, presses the button.
    QStringList asked;
    const auto answer = [&](shell::TForm1& form, QMessageBox::StandardButton button,
                            bool dontAskAgain) {
        auto* answerer = new QTimer(&form);
        answerer->setInterval(20);
        QObject::connect(answerer, &QTimer::timeout,
                         [&form, &asked, answerer, button, dontAskAgain] {
                             QMessageBox* box = form.quitQuestion;
                             if (box == nullptr || !box->isVisible()) {
                                 return;
                             }
                             asked.append(box->text());
                             box->checkBox()->setChecked(dontAskAgain);
                             QTest::mouseClick(box->button(button), Qt::LeftButton);
                             answerer->deleteLater();
                         });
        answerer->start();
    };

    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.transferring(); }, 20000));
    answer(*form, QMessageBox::No, true);
    QTest::mouseClick(form->mxTaskPanePro1->closeButton, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{"2 downloads are running; they will continue next time. Quit?"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(downloads.downloadsStopped());

    answer(*form, QMessageBox::Yes, true);
    form->close();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(downloads.downloadsStopped());

    // The next run does not ask again.
    form.reset();
    form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.transferring(); }, 20000));
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(asked.size(), 2);
}

// At the design size the list shows more than three rows; the splitter above
// it makes it taller, and its place is kept for the next run.
TEST_F(Form1Test, TheListHasRoomAndItsHeightIsKept) {
    downloads.toggle(); // stopped by the user: nothing runs, nothing to ask about
    for (int i = 0; i < 12; ++i) {
        downloads.appendRow(QStringLiteral("http://127.0.0.1:1/row%1").arg(i));
    }
    auto form = makeForm();
    form->resize(1366, 768);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTableView* list = form->mxTaskPanePagebrowser->mxContainer4->NextGrid1;
    const auto rowsShown = [&] { return list->viewport()->height() / list->rowHeight(0); };
    EXPECT_GT(rowsShown(), 3) << list->viewport()->height();
    // The first columns can be read: the number and the address.
    EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance("9999"));
    EXPECT_GE(list->columnWidth(1),
              list->fontMetrics().horizontalAdvance("http://www.example.com/watch"));

    // Dragging the splitter's handle up by 150 pixels.
    QSplitter* splitter = form->mxTaskPanePagebrowser->downloadSplitter;
    QWidget* handle = splitter->handle(1);
    const int before = rowsShown();
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 75));
    QTest::mouseMove(handle, grip - QPoint(0, 150));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 150));
    ASSERT_TRUE(chtest::waitUntil([&] { return rowsShown() > before; }));
    const QList<int> sizes = splitter->sizes();
    form->close();

    form.reset();
    form = makeForm();
    form->resize(1366, 768);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The list keeps its height; the browser takes what the window gives.
    EXPECT_EQ(form->mxTaskPanePagebrowser->downloadSplitter->sizes().value(1), sizes.value(1));
}

// A rename in the Files page carries over to the download row whose file it
// was: the row keeps its file instead of saying "missing".
TEST_F(Form1Test, ARenameInTheFilesPageCarriesOverToItsDownloadRow) {
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QString flvDir = form->controller().folders().flvDir;
    const QString file = flvDir + "flv0video.mp4";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("video");
    }
    downloads.setDownloadsStopped(true);
    downloads.appendRow("http://127.0.0.1:1/v", 5, file);
    ASSERT_EQ(downloads.rows()[0].state, retrieval::DownloadState::Done);

    QTest::mouseClick(form->mxTaskPanePagebrowser->mxContainer4->mxTPButton9brw, Qt::LeftButton);
    explorer::ShellListView* files = form->mxTaskPanePageExplorer->ShellList;
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            const QModelIndex i = files->model()->index(file);
            return i.isValid() && i.parent() == files->currentView()->rootIndex();
        },
        10000));
    QAbstractItemView* view = files->currentView();
    const QModelIndex item = files->model()->index(file);
    view->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    QPointer<QLineEdit> editor;
    ASSERT_TRUE(chtest::waitUntil([&] {
        for (QLineEdit* open : view->viewport()->findChildren<QLineEdit*>()) {
            if (open->isVisible() && open->text() == "flv0video.mp4") {
                editor = open;
            }
        }
        return editor != nullptr;
    }));
    editor->selectAll();
    QTest::keyClicks(editor, "Holiday.mp4");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(chtest::waitUntil([&] { return QFile::exists(flvDir + "Holiday.mp4"); }));

    EXPECT_EQ(downloads.rows()[0].filePath, flvDir + "Holiday.mp4");
    EXPECT_FALSE(retrieval::doneFileMissing(downloads.rows()[0]));
    EXPECT_EQ(form->mxTaskPanePagebrowser->mxContainer4->NextGrid1->model()
                  ->index(0, 4)
                  .data()
                  .toString(),
              flvDir + "Holiday.mp4");
}

// From any page, with the keyboard: the address box focused with its text
// selected; F5 loads the page shown again.
TEST_F(Form1Test, BrowserKeysReachTheAddressBoxAndReload) {
    server.route("/plain", chtest::HttpResponse{});
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage& page = *form->mxTaskPanePagebrowser;
    const QString address = "http://v.example/watch?v=xyz";
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case c : {Case{Qt::Key_L, Qt::ControlModifier}, Case{Qt::Key_D, Qt::AltModifier}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        page.URLs->setEditText(address);
        page.URLs->lineEdit()->deselect();
        // From the Converter page, the focus on its top-strip button.
        QTest::mouseClick(form->mxTPButton6, Qt::LeftButton);
        form->mxTPButton6->setFocus();
        ASSERT_TRUE(chtest::waitUntil(
            [&] { return QApplication::focusWidget() == form->mxTPButton6; }, 10000));
        ASSERT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePageConverter);
        QTest::keyClick(form->windowHandle(), c.key, c.modifiers);
        EXPECT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePagebrowser);
        EXPECT_EQ(QApplication::focusWidget(), page.URLs);
        EXPECT_EQ(page.URLs->lineEdit()->selectedText(), address);
    }

    page.WebBrowser1->load(QUrl(QString::fromStdString(server.url("/plain"))));
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return server.requestCount("/plain") == 1 && !page.WebBrowser1->page()->isLoading();
        },
        30000));
    // The focus still in the address box, as after Ctrl+L.
    QTest::keyClick(form->windowHandle(), Qt::Key_F5);
    EXPECT_TRUE(chtest::waitUntil([&] { return server.requestCount("/plain") == 2; }, 30000));
    // On another page F5 has nothing to reload.
    form->mxTPButton6Click();
    QTest::keyClick(form->windowHandle(), Qt::Key_F5);
    chtest::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(server.requestCount("/plain"), 2);
}

// The restored window on screens of every size: inside the available area with
// room for the frame, at its design place and size when they fit.
TEST(WindowBounds, TheRestoredWindowFitsTheScreenItIsOn) {
    const QRect design(239, 147, 1086, 769);
    const QMargins frame(4, 32, 4, 4);
    struct Case {
        const char* name;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {"large screen keeps the design", QRect(0, 0, 1920, 1080), design},
        {"1366x768 keeps its width and moves up", QRect(0, 0, 1366, 768),
         QRect(239, 32, 1086, 732)},
        {"a panel on top", QRect(0, 24, 1366, 744), QRect(239, 56, 1086, 708)},
        {"second screen to the right", QRect(1366, 0, 1366, 768), QRect(1370, 32, 1086, 732)},
        {"small screen", QRect(0, 0, 900, 700), QRect(4, 32, 892, 664)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = shell::fittedGeometry(design, c.available, frame, QSize(600, 500));
        EXPECT_EQ(fitted, c.expected);
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame)));
    }
    // A screen smaller than the layout's minimum: the minimum, at the corner.
    EXPECT_EQ(shell::fittedGeometry(design, QRect(0, 0, 800, 600), frame, QSize(1014, 700)),
              QRect(4, 32, 1014, 700));
}

TEST_F(Form1Test, WebLinksOpenTheWebSiteAndStay) {
    auto form = makeForm();
    form->show();
    form->mxTPButton6Click();
    QTest::mouseClick(form->mxTaskPanePro1->homeButton, Qt::LeftButton);
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QTest::mouseClick(form->mxTPButton15, Qt::LeftButton);
    EXPECT_EQ(opener.opened,
              QStringList({"https://www.clipharbor.org", "https://www.clipharbor.org",
                           "https://www.clipharbor.org"}));
    EXPECT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePageConverter);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Form1Test, ChangeDirTakesTheNewFolderAtOnce) {
    const QString videos = home.path("My Videos");
    ASSERT_TRUE(QDir().mkdir(videos));
    {
        auto form = makeForm();
        picker.answer = videos;
        QTest::mouseClick(form->mxTaskPanePagebrowser->mxContainer4->mxTPButton21vdir,
                          Qt::LeftButton);
        // The picker opens from a queued call: the click itself has returned.
        EXPECT_TRUE(picker.startFolders.isEmpty());
        ASSERT_TRUE(chtest::waitUntil([&] { return !picker.startFolders.isEmpty(); }));

        EXPECT_EQ(picker.startFolders, QStringList{defaultDir()});
        EXPECT_TRUE(sink.errors.isEmpty());
        EXPECT_EQ(storedFolder(), videos);
        const shell::WorkingFolders& f = form->controller().folders();
        EXPECT_EQ(f.videoDir, videos);
        EXPECT_EQ(f.tempDir, videos + "/temp/");
        EXPECT_EQ(f.flvDir, videos + "/flv/");
        // Trying the folder leaves nothing behind.
        EXPECT_EQ(QDir(videos).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"flv", "temp"}));
        EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), videos);
        EXPECT_EQ(downloads.flvDir(), videos + "/flv/");
    }
    auto next = makeForm();
    EXPECT_EQ(next->controller().folders().videoDir, videos);
    EXPECT_EQ(next->mxTaskPanePageExplorer->ShellList->path(), videos);
}

TEST_F(Form1Test, ChangeDirToAFolderThatCannotBeWrittenChangesNothing) {
    const QString locked = chtest::unwritableFolder(home);
    {
        auto form = makeForm();
        const shell::WorkingFolders before = form->controller().folders();
        picker.answer = locked;
        QTest::mouseClick(form->mxTaskPanePagebrowser->mxContainer4->mxTPButton21vdir,
                          Qt::LeftButton);
        ASSERT_TRUE(chtest::waitUntil([&] { return !sink.errors.isEmpty(); }));
        ASSERT_EQ(sink.errors.size(), 1);
        EXPECT_TRUE(sink.errors.first().startsWith("The folder \"" + locked +
                                                   "\" cannot be "
                                                   "written: "))
            << sink.errors.first().toStdString();
        EXPECT_EQ(storedFolder(), defaultDir());
        EXPECT_EQ(form->controller().folders().videoDir, before.videoDir);
        EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), defaultDir());
        EXPECT_EQ(downloads.flvDir(), defaultDir() + "/flv/");
    }
    // The next start opens on the same folder, with no word.
    sink.errors.clear();
    auto next = makeForm();
    EXPECT_TRUE(sink.errors.isEmpty());
    EXPECT_EQ(next->mxTaskPanePageExplorer->ShellList->path(), defaultDir());
}

TEST_F(Form1Test, StoredFolderThatCannotBeWrittenIsNamedOnceAndTheDefaultsServe) {
    const QString locked = chtest::unwritableFolder(home);
    QDir().mkpath(home.configHome() + "/Clipharbor_HD");
    QSettings(settingsFile(), QSettings::IniFormat).setValue("videodir", locked);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_EQ(sink.errors.size(), 1);
    EXPECT_TRUE(sink.errors.first().contains("\"" + locked + "\""));
    EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), defaultDir());
    EXPECT_EQ(downloads.flvDir(), defaultDir() + "/flv/");
    EXPECT_EQ(storedFolder(), locked);
}

TEST_F(Form1Test, ChangeDirCancelledOrWithoutPathChangesNothing) {
    auto form = makeForm();
    const shell::WorkingFolders before = form->controller().folders();
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    file.close();

    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional(QString())}) {
        picker.answer = answer;
        form->mxTPButton21vdirClick();
        const shell::WorkingFolders& f = form->controller().folders();
        EXPECT_EQ(f.videoDir, before.videoDir);
        EXPECT_EQ(f.tempDir, before.tempDir);
        EXPECT_EQ(f.flvDir, before.flvDir);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), stored);
        file.close();
        EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), before.videoDir);
    }
    EXPECT_EQ(picker.startFolders.size(), 2);
    EXPECT_TRUE(sink.errors.isEmpty());
}

TEST_F(Form1Test, WindowOpensAfterAFailedStart) {
    QDir().mkpath(home.configHome() + "/Clipharbor_HD");
    QSettings(settingsFile(), QSettings::IniFormat).setValue("videodir", home.path("gone"));
    auto form = makeForm();
    EXPECT_EQ(sink.errors, QStringList{"Invalid filename"});
    EXPECT_EQ(form->controller().folders().flvDir, defaultDir() + "/flv/");
    EXPECT_EQ(form->mxTaskPanePageExplorer->ShellList->path(), QString());

    form->show();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Clipharbor_HD");
    EXPECT_EQ(form->mxTaskPanePro1->activePage(), form->mxTaskPanePagebrowser);
}

TEST_F(Form1Test, ProgramMessageActivatesAgain) {
    auto form = makeForm();
    downloads.setDownloadsStopped(true);
    form->showProgramMessage("No video");
    EXPECT_EQ(sink.messages, QStringList{"No video"});
    EXPECT_FALSE(downloads.downloadsStopped());
}

// The download list on the real window: a failing row opens no error box
// (it says "Failed" in the list, the status says why), and a double-click on
// a row without its file shows the Browser page.
TEST_F(Form1Test, AFailingRowOpensNoBoxAndADoubleClickShowsTheBrowserPage) {
    downloads.setPauseMs(50);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage* page = form->mxTaskPanePagebrowser;
    page->mxContainer4->TextualColumn1Input->setText("ftp://127.0.0.1/x.flv");
    QTest::keyClick(page->mxContainer4->TextualColumn1Input, Qt::Key_Return);
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return downloads.rows()[0].state == retrieval::DownloadState::Failed; }));
    chtest::waitUntil([] { return false; }, 200); // a box would open from a queued call
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    // The start page's loading may stand in the status line meanwhile; it
    // gives the queue's text back when it ends.
    EXPECT_TRUE(chtest::waitUntil(
        [&] {
            return page->status->text().startsWith("Failed: Only http and https") &&
                   page->status->text().endsWith("(1 download failed)");
        },
        10000))
        << page->status->text().toStdString();
    // The row is failed and its empty part file in FlvDir is gone.
    EXPECT_TRUE(downloads.rows()[0].partPath.isEmpty());
    EXPECT_TRUE(QDir(form->controller().folders().flvDir).entryList(QDir::Files).isEmpty());

    form->mxTPButton6Click();
    page->mxContainer4->NextGrid1->selectRow(0);
    page->mxContainer4->NextGrid1DblClick();
    EXPECT_EQ(form->mxTaskPanePro1->activePage(), page);
    EXPECT_TRUE(opener.opened.isEmpty());
}

// Help and E-mail open windows and boxes from a queued call, so the click
// returns before anything is shown; then help, reminder and mail follow in
// that order.
TEST_F(Form1Test, HelpAndEmailRunAfterTheClickReturns) {
    auto form = makeForm();
    QStringList journal;
    help.journal = &journal;
    sink.journal = &journal;
    opener.journal = &journal;
    QTest::mouseClick(form->mxTPButton1, Qt::LeftButton);
    QTest::mouseClick(form->mxTPButton14, Qt::LeftButton);
    EXPECT_TRUE(help.requests.isEmpty());
    EXPECT_TRUE(journal.isEmpty());
    ASSERT_TRUE(chtest::waitUntil([&] { return journal.size() == 3; }));
    EXPECT_EQ(help.requests.first(), "contents");
    EXPECT_EQ(journal.at(0), "topic 223");
    EXPECT_EQ(journal.at(1),
              "message Please mention your name,  Windows and program version number");
    EXPECT_TRUE(journal.at(2).startsWith("open mailto:support@clipharbor.org?subject="));
}

// F1 asks for the topic of the focused control or its nearest parent with a
// help context: the conversion list and its four buttons carry 1502; other
// controls get the table of contents.
TEST_F(Form1Test, F1OpensTheFocusedControlsTopic) {
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->mxTPButton6Click();
    conversion::ConverterPage* page = form->mxTaskPanePageConverter;
    const std::pair<QWidget*, const char*> cases[] = {
        {page->ListView1, "topic 1502"},    {page->mxTPButton11, "topic 1502"},
        {page->mxTPButton12, "topic 1502"}, {page->mxMSButton2, "topic 1502"},
        {page->mxMSButton3, "topic 1502"},  {page->ComboBox1, "contents"},
    };
    for (const auto& [widget, expected] : cases) {
        help.requests.clear();
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(chtest::waitUntil([&] { return widget->hasFocus(); }))
            << widget->objectName().toStdString();
        QTest::keyClick(widget, Qt::Key_F1);
        ASSERT_TRUE(chtest::waitUntil([&] { return !help.requests.isEmpty(); }))
            << widget->objectName().toStdString();
        EXPECT_EQ(help.requests, QStringList{expected}) << widget->objectName().toStdString();
    }
}

TEST_F(Form1Test, ClosingClosesTheHelpWindows) {
    auto form = makeForm();
    form->show();
    form->close();
    EXPECT_EQ(help.requests, QStringList{"close"});
}

// The header's pictures show their state on its grey: the usable close button
// is drawn dark, the pages button (no menu attached) and the back button at
// start light; the home button shows a house, not the style's folder.
TEST_F(Form1Test, HeaderIconsShowWhatTheyDoAndTheirState) {
    auto form = makeForm();
    form->show();
    const auto darkest = [](QWidget* button) {
        const QImage image = button->grab().toImage();
        int gray = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                gray = std::min(gray, qGray(image.pixel(x, y)));
            }
        }
        return gray;
    };
    shell::TaskPaneContainer* pane = form->mxTaskPanePro1;
    EXPECT_LT(darkest(pane->closeButton), 100);
    EXPECT_LT(darkest(pane->homeButton), 100);
    EXPECT_GT(darkest(pane->pagesButton), 140);
    EXPECT_GT(darkest(pane->backButton), 140);
    const QImage home = pane->homeButton->icon().pixmap(12).toImage();
    for (QStyle::StandardPixmap folder : {QStyle::SP_DirIcon, QStyle::SP_DirHomeIcon}) {
        EXPECT_NE(home, form->style()->standardIcon(folder).pixmap(12).toImage());
    }
    const QImage shipped(":/icons/clipharbor-48.png");
    ASSERT_FALSE(shipped.isNull());
    EXPECT_EQ(form->windowIcon().pixmap(48).toImage().convertToFormat(shipped.format()), shipped);
}

// What a screen reader finds: combo boxes named by their purpose, not their
// text, the lists and the path label named; and an entry selected in a closed
// combo box's list through the accessibility interface becomes its choice.
TEST_F(Form1Test, ScreenReadersFindNamesAndCanChooseEntries) {
    shell::installAccessibleComboBoxes();
    auto form = makeForm();
    form->show();
    conversion::ConverterPage* page = form->mxTaskPanePageConverter;
    form->mxTaskPanePagebrowser->URLs->setEditText("http://www.youtube.com/watch?v=q1");
    const std::pair<QWidget*, QString> named[] = {
        {form->mxTaskPanePagebrowser->URLs, "URL"},
        {page->ComboBox1, "Save as:"},
        {page->ListView1, "Conversion list"},
        {page->JamPathLabel1, "Previewed file"},
        {form->mxTaskPanePageExplorer->ShellList, "Files"},
    };
    for (const auto& [widget, name] : named) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), name) << widget->objectName().toStdString();
    }
    QAccessibleInterface* url =
        QAccessible::queryAccessibleInterface(form->mxTaskPanePagebrowser->URLs);
    EXPECT_EQ(url->text(QAccessible::Value), "http://www.youtube.com/watch?v=q1");

    for (QComboBox* box : form->findChildren<QComboBox*>()) {
        SCOPED_TRACE(box->objectName().toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
        ASSERT_EQ(face->role(), QAccessible::ComboBox);
        QAccessibleInterface* list = face->child(0);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->tableInterface(), nullptr);
        EXPECT_EQ(list->parent()->object(), box);
        for (int row = box->count() - 1; row >= 0; --row) {
            QAccessibleInterface* entry = list->tableInterface()->cellAt(row, 0);
            ASSERT_NE(entry, nullptr);
            ASSERT_NE(entry->actionInterface(), nullptr);
            const QStringList actions = entry->actionInterface()->actionNames();
            ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction()));
            if (!entry->state().selected) {
                entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            EXPECT_EQ(box->currentIndex(), row);
            EXPECT_EQ(face->text(QAccessible::Value), box->itemText(row));
            QAccessibleTextInterface* text = face->textInterface();
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(0, text->characterCount()), box->itemText(row));
        }
    }
}

// A page of today: no markers, a <video> whose source is a real MP4 at an
// address that does not say what it is.
TEST_F(Form1Test, GetVideoOnAPageWithAVideoElementDownloadsItUnderItsRealExtension) {
    QTemporaryDir media;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                            "ultrafast", media.filePath("clip.mp4")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    QFile clip(media.filePath("clip.mp4"));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    chtest::HttpResponse video;
    video.body = clip.readAll().toStdString();
    server.route("/media/play", video);
    chtest::HttpResponse page;
    page.body = "<!DOCTYPE html><html><body><video controls>"
                "<source src='/media/play?id=7' type='video/mp4'></video></body></html>";
    server.route("/today", page);
    downloads.setPauseMs(100);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    retrieval::BrowserPage& browser = *form->mxTaskPanePagebrowser;
    browser.URLs->setEditText(QString::fromStdString(server.url("/today")));
    QTest::mouseClick(browser.mxImageButton4, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.rowCount() == 1; }, 20000));
    EXPECT_EQ(downloads.rows().front().url.toStdString(), server.url("/media/play?id=7"));
    ASSERT_TRUE(
        chtest::waitUntil([&] { return !downloads.rows().front().filePath.isEmpty(); }, 20000));
    EXPECT_EQ(QFileInfo(downloads.rows().front().filePath).fileName(), "flv0video.mp4");
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    EXPECT_TRUE(sink.messages.isEmpty());
}

// The pages of today, and one of 2007, pressed through the window as a user
// would: the status the fetch leaves, the row it adds and, where the best
// candidate is served, the file the row downloads into, named by its bytes.
struct WindowPageCase {
    const char* page; // a page of the shared table, or kMarkerPage
    const char* status;
    // When set, the best candidate is served as these bytes and lands in
    // FlvDir under fileName; the other rows are never fetched.
    std::string servedBytes = {};
    const char* fileName = nullptr;
};

void PrintTo(const WindowPageCase& c, std::ostream* os) {
    *os << c.page;
}

constexpr char kMarkerPage[] = "MarkersOf2007";

// The marker page gives the very row the 2007 scanner gave, also now that a
// second scanner exists.
chtest::MediaPage markerPage() {
    const std::string token(46, 'T');
    static const std::string row =
        "{origin}/get_video?asv=&video_id=abcdefghijk&t=" + token + "&fmt=18";
    return {kMarkerPage,
            "<html>\r\n<script>\r\n  var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" + token +
                "&l=1\";\r\n</script>\r\n<video src=\"/media/other.mp4\"></video>\r\n</html>\r\n",
            {row.c_str()},
            retrieval::MediaKind::Unknown};
}

// Small heads of real containers: enough for the name, fast to serve.
using namespace std::string_literals;
const std::string kMp4Head = "\0\0\0\x18"
                             "ftypisom\0\0\x02\0isomiso2"s;
const std::string kWebmHead = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04"
                              "\x42\xF3\x81\x08\x42\x82\x84webm\x42\x87\x81\x04\x42\x85\x81\x02"s;

class Form1PageFormsTest : public Form1Test, public testing::WithParamInterface<WindowPageCase> {};

TEST_P(Form1PageFormsTest, GetVideoFindsTheBestAddressOfThePage) {
    const WindowPageCase& c = GetParam();
    std::optional<chtest::MediaPage> fixture;
    if (std::string_view(c.page) == kMarkerPage) {
        fixture = markerPage();
    }
    for (const chtest::MediaPage& shared : chtest::mediaPages()) {
        if (std::string_view(c.page) == shared.name) {
            fixture = shared;
        }
    }
    ASSERT_TRUE(fixture.has_value()) << "no page named " << c.page;
    const QUrl pageAddress(QString::fromStdString(server.url("/watch/clip.html?id=7")));
    ASSERT_EQ(pageAddress.path(), chtest::kMediaPageAddress.path());
    chtest::HttpResponse body;
    body.body = fixture->page;
    server.route("/watch/clip.html", body);
    const bool found = !fixture->addresses.empty();
    const std::string best =
        found ? chtest::expectedAddress(fixture->addresses.front(), pageAddress) : std::string();
    if (c.fileName) {
        chtest::HttpResponse media;
        media.body = c.servedBytes;
        server.route(QUrl(QString::fromStdString(best)).path().toStdString(), media);
        downloads.setPauseMs(100);
    } else {
        // The run that opening the window starts finds the list empty and
        // then waits far longer than the test: the new row is not fetched.
        downloads.setPauseMs(10 * 60 * 1000);
    }
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage& browser = *form->mxTaskPanePagebrowser;
    // The start page's loading writes its progress into the status label; the
    // user presses once the window has settled.
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return !browse->state().exampleAddressPending &&
                   !browser.WebBrowser1->page()->isLoading();
        },
        30000));
    // What the status says when the resolution ends: a file served at once
    // can be downloaded before the test looks, and the queue's own words
    // follow in the same label.
    QString statusWhenResolved;
    QObject::connect(&resolver, &retrieval::WatchPageResolver::resolved, form.get(),
                     [&] { statusWhenResolved = browser.status->text(); });
    browser.URLs->setEditText(pageAddress.toString());
    QTest::mouseClick(browser.mxImageButton4, Qt::LeftButton);

    if (!found) {
        ASSERT_TRUE(chtest::waitUntil([&] { return !sink.messages.isEmpty(); }, 20000));
        EXPECT_EQ(sink.messages, QStringList{"No video"});
        EXPECT_EQ(browser.status->text(), c.status);
        EXPECT_EQ(downloads.rowCount(), 0);
        EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
        return;
    }
    // Several candidates: the list shows them with the best ticked, and the
    // user adds it.
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return downloads.rowCount() == 1 ||
                   (browser.mediaChoice != nullptr && browser.mediaChoice->isVisible());
        },
        20000));
    if (downloads.rowCount() == 0) {
        EXPECT_EQ(browser.mediaChoice->tickedRows(), std::vector<int>{0});
        EXPECT_TRUE(statusWhenResolved.startsWith("Found ") &&
                    statusWhenResolved.endsWith(" videos"));
        QTest::mouseClick(browser.mediaChoice->addButton, Qt::LeftButton);
        statusWhenResolved = browser.status->text(); // the outcome of the choice
    }
    ASSERT_EQ(downloads.rowCount(), 1);
    EXPECT_EQ(statusWhenResolved, c.status);
    EXPECT_EQ(downloads.rows().front().url.toStdString(), best);
    EXPECT_EQ(server.requestCount("/watch/clip.html"), 1);
    if (c.fileName) {
        ASSERT_TRUE(chtest::waitUntil(
            [&] { return downloads.rows().front().state == retrieval::DownloadState::Done; },
            20000));
        const QString file = downloads.rows().front().filePath;
        EXPECT_EQ(QFileInfo(file).fileName(), c.fileName);
        EXPECT_EQ(QFileInfo(file).size(), qint64(c.servedBytes.size()));
    }
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    EXPECT_TRUE(sink.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Form1PageFormsTest,
    testing::Values(WindowPageCase{"VideoSrcRelative", "Found MP4 video", kMp4Head,
                                   "flv0video.mp4"},
                    // The address and the type say MP4; the bytes say WebM, and name the file.
                    WindowPageCase{"SourcesPickReadableTypeThenLargestHint", "Found MP4 video",
                                   kWebmHead, "flv0video.webm"},
                    WindowPageCase{"AudioElementProtocolRelative", "Found MP3 audio"},
                    WindowPageCase{"PreviewMetaTagsEitherOrderEitherQuote", "Found MP4 video"},
                    WindowPageCase{"PreviewTagNamingAPlayerPageIsNoMedia", "No video"},
                    WindowPageCase{"JsonLdInGraphWithEscapes", "Found MP4 video"},
                    WindowPageCase{"JsonLdVideoObjectContentUrl", "Found WebM video"},
                    WindowPageCase{"JsonLdArrayEmbedThatIsAManifest", "Found HLS stream"},
                    WindowPageCase{"LinkToAnMp4File", "Found MP4 video"},
                    WindowPageCase{"LinkToAnHlsManifest", "Found HLS stream"},
                    WindowPageCase{"LinksAndScriptAddresses", "Found HLS stream"},
                    WindowPageCase{"BaseHrefResolvesRelativeAddresses", "Found Ogg video"},
                    WindowPageCase{"ManifestBeatsLargerFile", "Found DASH stream"},
                    WindowPageCase{"BlobPlayerAndOtherSchemesAreSkipped", "No video"},
                    WindowPageCase{"DuplicatesAppearOnce", "Found MP4 video"},
                    WindowPageCase{"PageWithoutMedia", "No video"},
                    WindowPageCase{kMarkerPage, "Found video"}),
    [](const testing::TestParamInfo<WindowPageCase>& info) {
        return std::string(info.param.page);
    });

// A page that names its video gives the file that name, made safe and
// numbered when the same page is fetched again; its bytes give the extension.
TEST_F(Form1Test, GetVideoSavesUnderTheNameThePageGives) {
    chtest::HttpResponse page;
    page.body = "<!DOCTYPE html><html><head><title>Clips - Site</title>"
                "<meta property='og:title' content='Sunset: Bay &amp; Harbour'></head>"
                "<body><video src='/media/play?id=3'></video></body></html>";
    server.route("/named", page);
    chtest::HttpResponse video;
    video.body = kMp4Head;
    server.route("/media/play", video);
    downloads.setPauseMs(100);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    retrieval::BrowserPage& browser = *form->mxTaskPanePagebrowser;
    const QString flvDir = form->controller().folders().flvDir;
    for (const char* expected : {"Sunset_ Bay & Harbour.mp4", "Sunset_ Bay & Harbour (1).mp4"}) {
        const int row = downloads.rowCount();
        browser.URLs->setEditText(QString::fromStdString(server.url("/named")));
        QTest::mouseClick(browser.mxImageButton4, Qt::LeftButton);
        ASSERT_TRUE(chtest::waitUntil([&] { return downloads.rowCount() == row + 1; }, 20000));
        ASSERT_TRUE(chtest::waitUntil(
            [&] {
                return downloads.rows()[std::size_t(row)].state == retrieval::DownloadState::Done;
            },
            20000));
        EXPECT_EQ(downloads.rows()[std::size_t(row)].filePath, flvDir + expected);
        EXPECT_TRUE(QFile::exists(flvDir + expected));
    }
}

} // namespace

namespace {

// A drag from another program entering target and dropped on it, as the
// window system delivers them.
void dropOnto(QWidget* target, QMimeData* data) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted()) << target->objectName().toStdString();
    QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted()) << target->objectName().toStdString();
}

} // namespace

// Links dropped onto the address box, the download list and the window's
// frame each go through Get video, one after another in the order dropped; a
// dropped video file goes to the conversion list, anything else is named in an
// error box.
TEST_F(Form1Test, DroppedLinksAndFilesGoWhereTheyBelong) {
    for (const char* id : {"1", "2", "3"}) {
        chtest::HttpResponse page;
        page.body = std::string("<!DOCTYPE html><html><body><video src='/media/play?id=") + id +
                    "'></video></body></html>";
        server.route(std::string("/page") + id, page);
    }
    chtest::HttpResponse video;
    video.body = kMp4Head;
    server.route("/media/play", video);
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    retrieval::BrowserPage& browser = *form->mxTaskPanePagebrowser;
    const auto page = [&](const char* id) {
        return QString::fromStdString(server.url(std::string("/page") + id));
    };

    QMimeData uriList; // what a browser's link drag carries
    uriList.setUrls({QUrl(page("1"))});
    dropOnto(browser.URLs->lineEdit(), &uriList);
    QMimeData text;
    text.setText(page("2") + "\n");
    dropOnto(browser.mxContainer4->NextGrid1->viewport(), &text);
    QMimeData onFrame;
    onFrame.setUrls({QUrl(page("3"))});
    dropOnto(form->mxContainer5, &onFrame);

    ASSERT_TRUE(chtest::waitUntil([&] { return downloads.rowCount() == 3; }, 30000));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(downloads.rows()[std::size_t(i)].url.toStdString(),
                  server.url("/media/play?id=" + std::to_string(i + 1)));
    }
    // The box shows the last address taken, and each heads its list.
    EXPECT_EQ(browser.URLs->currentText(), page("3"));
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();

    const QString clip = home.path("dropped clip.mp4");
    const QString notes = home.path("notes.txt");
    for (const QString& path : {clip, notes}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kMp4Head.data(), qint64(kMp4Head.size()));
    }
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(notes)});
    dropOnto(form.get(), &files);
    ASSERT_TRUE(chtest::waitUntil([&] { return !conversion.rows().empty(); }));
    ASSERT_EQ(conversion.rows().size(), 1u);
    EXPECT_EQ(conversion.rows().front().path, clip);
    ASSERT_TRUE(chtest::waitUntil([&] { return !sink.errors.isEmpty(); }));
    EXPECT_TRUE(sink.errors.front().contains(notes)) << sink.errors.front().toStdString();
    EXPECT_EQ(downloads.rowCount(), 3);
}

// The settings dialog, opened by its button and by Ctrl+,: one control for
// each option with the stored value; OK keeps what was typed and announces
// each change once, Cancel keeps nothing.
TEST_F(Form1Test, SettingsDialogKeepsAndAnnouncesWhatTheUserChanged) {
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    std::vector<std::pair<std::string, int>> announced;
    QObject::connect(shellLogic.get(), &shell::ShellController::optionChanged,
                     [&](const platform::UserOption* option, int value) {
                         announced.emplace_back(option->key, value);
                     });
    platform::writeOption(settings, platform::options::SpeedLimitKiBps, 250);

    QTest::mouseClick(form->settingsButton, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return form->settingsDialog != nullptr; }));
    shell::SettingsDialog* dialog = form->settingsDialog;
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    for (const platform::UserOption* option : platform::userOptions()) {
        QWidget* control = dialog->control(*option);
        ASSERT_NE(control, nullptr) << option->key;
        EXPECT_TRUE(control->accessibleName().startsWith(option->label)) << option->key;
    }
    auto* atOnce = qobject_cast<QSpinBox*>(dialog->control(platform::options::DownloadsAtOnce));
    auto* limit = qobject_cast<QSpinBox*>(dialog->control(platform::options::SpeedLimitKiBps));
    auto* watch = qobject_cast<QCheckBox*>(dialog->control(platform::options::WatchClipboard));
    ASSERT_TRUE(atOnce && limit && watch);
    EXPECT_EQ(atOnce->value(), 3);
    EXPECT_EQ(atOnce->minimum(), 1);
    EXPECT_EQ(atOnce->maximum(), 8);
    EXPECT_EQ(limit->value(), 250);
    EXPECT_EQ(limit->suffix(), " KiB/s");
    EXPECT_FALSE(watch->isChecked());

    // Typed; a figure over the range is not taken.
    atOnce->setFocus();
    QTest::keyClick(atOnce, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(atOnce, "69");
    watch->setFocus();
    QTest::keyClick(watch, Qt::Key_Space);
    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return form->settingsDialog == nullptr; }));
    EXPECT_EQ(announced, (std::vector<std::pair<std::string, int>>{{"downloadsatonce", 6},
                                                                   {"watchclipboard", 1}}));
    EXPECT_EQ(platform::readOption(settings, platform::options::DownloadsAtOnce), 6);
    EXPECT_TRUE(platform::readFlag(settings, platform::options::WatchClipboard));
    EXPECT_EQ(downloads.downloadsAtOnce(), 6); // the running queue takes it at once

    // The keyboard's way in; Cancel keeps nothing.
    announced.clear();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(chtest::waitUntil([&] { return form->settingsDialog != nullptr; }));
    dialog = form->settingsDialog;
    auto* notify = qobject_cast<QCheckBox*>(dialog->control(platform::options::Notifications));
    ASSERT_TRUE(notify && notify->isChecked());
    notify->click();
    QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    ASSERT_TRUE(chtest::waitUntil([&] { return form->settingsDialog == nullptr; }));
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(platform::readFlag(settings, platform::options::Notifications));
}
