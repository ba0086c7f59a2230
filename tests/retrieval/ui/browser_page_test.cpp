/*
 * Checks the browser page widget: every named control of its layout with kind, text, enabled and
 * shown state; the names it gives to assistive tools; the download grid's columns, minimum widths
 * and input-row editors, which must follow column resizes; and the grid's context menu. A last
 * test shows that the browse and resolve controllers, which outlive a page, still finish their
 * work but no longer reach a destroyed page. The panel's controls are reached through the page's
 * mxContainer4.
 */
#include "retrieval/core/http_client.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/download_list_model.h"

#include "loopback_http_server.h"
#include "page_checks.h"
#include "wait_until.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <gtest/gtest.h>

using retrieval::BrowserPage;
using retrieval::DownloadListModel;

#define CONTROL(n) CH_CONTROL(BrowserPage, n)
// A control of the download panel, reached through the page.
#define PANEL_CONTROL(n)                                                                           \
    .name = #n, .member = [](BrowserPage& p) -> QObject* { return p.mxContainer4->n; }

TEST(BrowserPage, EveryControlOfTheLayoutWithItsDesignValues) {
    BrowserPage page;
    EXPECT_EQ(page.objectName(), "mxTaskPanePagebrowser");
    // Back and forward start disabled. The progress bar, Download and mxMSButton1 start hidden,
    // and the address box and the three editors start empty.
    chtest::expectControls<BrowserPage>(
        page, {
                  {CONTROL(mxContainer43), .kind = "QWidget"},
                  {CONTROL(mxImageButton1), .kind = "QToolButton"},
                  {CONTROL(URLs), .kind = "QComboBox", .text = ""},
                  {CONTROL(mxMSButton5), .kind = "QToolButton", .enabled = false},
                  {CONTROL(mxMSButton4), .kind = "QToolButton", .enabled = false},
                  {CONTROL(mxTPButton4), .kind = "QPushButton", .text = "Browse"},
                  {CONTROL(mxTPButton3), .kind = "QPushButton", .text = "Stop"},
                  {CONTROL(status), .kind = "QLabel", .text = "-"},
                  {CONTROL(mxTPButton10), .kind = "QPushButton", .text = "Stop downloads"},
                  {CONTROL(ProgressBar1), .kind = "QProgressBar", .shown = false},
                  {CONTROL(mxImageButton4), .kind = "QToolButton"},
                  {CONTROL(mxContainer1), .kind = "QWidget"},
                  {CONTROL(WebBrowser1), .kind = "QWebEngineView"},
                  {CONTROL(mxTPButton2), .kind = "QPushButton", .text = "Download", .shown = false},
                  {CONTROL(mxMSButton1), .kind = "QToolButton", .shown = false},
                  {CONTROL(mxContainer4), .kind = "QWidget"},
                  {PANEL_CONTROL(NextGrid1), .kind = "QTableView"},
                  {PANEL_CONTROL(TextualColumn1Input), .kind = "QLineEdit", .text = ""},
                  {PANEL_CONTROL(NumericColumn1Input), .kind = "QLineEdit", .text = ""},
                  {PANEL_CONTROL(NxTextColumn1Input), .kind = "QLineEdit", .text = ""},
                  {PANEL_CONTROL(mxContainer10), .kind = "QWidget"},
                  {PANEL_CONTROL(mxTPButton9brw), .kind = "QPushButton", .text = "Browse files"},
                  {PANEL_CONTROL(mxTPButton21vdir), .kind = "QPushButton", .text = "Change dir"},
              });
    // An editable combo with no items: the address is typed, and there is no history yet.
    EXPECT_TRUE(page.URLs->isEditable());
    EXPECT_EQ(page.URLs->count(), 0);
    // The web view and the two dead buttons share the browser area, the view on top.
    EXPECT_EQ(page.WebBrowser1->parentWidget(), page.mxContainer1);
    EXPECT_EQ(page.mxTPButton2->parentWidget(), page.mxContainer1);
    EXPECT_EQ(page.mxMSButton1->parentWidget(), page.mxContainer1);
}

TEST(BrowserPage, PictureButtonsValueLabelsAndListsAreNamedForAssistiveTools) {
    BrowserPage page;
    // Each row checks one role for one object: buttons and editors by Name, and the status label
    // by both Description and a Name that includes its current text "-".
    chtest::expectAccessible(page, {
                                       {"mxImageButton1", QAccessible::Name, "Home"},
                                       {"mxImageButton4", QAccessible::Name, "Get video"},
                                       {"mxMSButton5", QAccessible::Name, "Back"},
                                       {"mxMSButton4", QAccessible::Name, "Forward"},
                                       {"mxTPButton4", QAccessible::Name, "Browse"},
                                       {"mxTPButton3", QAccessible::Name, "Stop"},
                                       {"mxTPButton10", QAccessible::Name, "Stop downloads"},
                                       {"mxTPButton9brw", QAccessible::Name, "Browse files"},
                                       {"mxTPButton21vdir", QAccessible::Name, "Change dir"},
                                       {"status", QAccessible::Description, "Download status"},
                                       {"status", QAccessible::Name, "Status: -"},
                                       {"NextGrid1", QAccessible::Description, "Download list"},
                                       {"TextualColumn1Input", QAccessible::Name, "FLV url"},
                                       {"NumericColumn1Input", QAccessible::Name, "Size"},
                                       {"NxTextColumn1Input", QAccessible::Name, "File"},
                                   });
    EXPECT_EQ(page.URLs->accessibleName(), "URL");
    // Only the two picture buttons must carry an icon.
    for (QToolButton* picture : {page.mxImageButton1, page.mxImageButton4}) {
        EXPECT_FALSE(picture->icon().isNull()) << picture->objectName().toStdString();
    }
    // A button that shows only a picture says what it does when pointed at.
    for (QToolButton* picture :
         {page.mxImageButton1, page.mxImageButton4, page.mxMSButton5, page.mxMSButton4}) {
        EXPECT_EQ(picture->toolTip(), picture->accessibleName())
            << picture->objectName().toStdString();
        EXPECT_FALSE(picture->toolTip().isEmpty());
    }
}

TEST(BrowserPage, DownloadGridStartsEmptyWithItsFiveColumns) {
    BrowserPage page;
    QTableView* grid = page.mxContainer4->NextGrid1;
    ASSERT_EQ(grid->model(), page.mxContainer4->downloadList);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_TRUE(grid->showGrid());
    EXPECT_FALSE(grid->horizontalHeader()->isHidden());
    // Cells cannot be edited in place; a new address is entered through the input row whose
    // placeholder is checked below.
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

    struct Column {
        const char* header;
        int widthPx;
    };
    // Wide enough to read at 1366 pixels: "No" for four digits, the address
    // for most of one, the progress for its speed and time left.
    const std::vector<Column> columns{{"No", grid->fontMetrics().horizontalAdvance("9999")},
                                      {"FLV url", 330},
                                      {"Size", 150},
                                      {"Progress", 220},
                                      {"File", 300}};
    ASSERT_EQ(grid->model()->columnCount(), int(columns.size()));
    // The last column fills whatever the others leave.
    for (int i = 0; i + 1 < int(columns.size()); ++i) {
        SCOPED_TRACE(columns[i].header);
        EXPECT_EQ(grid->model()->headerData(i, Qt::Horizontal).toString(), columns[i].header);
        EXPECT_GE(grid->columnWidth(i), columns[i].widthPx);
    }
    EXPECT_EQ(grid->model()->headerData(4, Qt::Horizontal).toString(), "File");
    EXPECT_EQ(page.mxContainer4->TextualColumn1Input->placeholderText(),
              "Click here to add new FLV url");
}

TEST(BrowserPage, TheUserWidensColumnsAndTheLastFillsTheGrid) {
    BrowserPage page;
    // The page is shown at 1200×700, because the stretch of the last column and the editors'
    // widths need the geometry of an exposed window.
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QHeaderView* header = page.mxContainer4->NextGrid1->horizontalHeader();
    // The File column ends exactly at the viewport's right edge when its position plus its size
    // equals the viewport width.
    const auto fillsTheGrid = [&] {
        return header->sectionPosition(DownloadListModel::FileColumn) +
                   header->sectionSize(DownloadListModel::FileColumn) ==
               page.mxContainer4->NextGrid1->viewport()->width();
    };
    EXPECT_TRUE(fillsTheGrid());
    // The whole hint of the input line can be read at the first widths.
    const QLineEdit* input = page.mxContainer4->TextualColumn1Input;
    EXPECT_GE(input->width(), input->fontMetrics().horizontalAdvance(input->placeholderText()));
    // The URL editor must also end at or before the point where the size editor begins.
    EXPECT_LE(input->x() + input->width(), page.mxContainer4->NumericColumn1Input->x());

    // Drag the border after "FLV url" 200 pixels to the right with the mouse.
    const int urlWidthBefore = header->sectionSize(DownloadListModel::UrlColumn);
    QWidget* bar = header->viewport();
    // The last pixel of the URL section in viewport coordinates is where the header's resize
    // handle for that border lies.
    const int border = header->sectionViewportPosition(DownloadListModel::UrlColumn) +
                       header->sectionSize(DownloadListModel::UrlColumn) - 1;
    const QPoint from(border, header->height() / 2);
    const QPoint to = from + QPoint(200, 0);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    // The move is sent as a raw event with the left button in its buttons state, so the header
    // takes press, move and release as one drag.
    QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
    // The width grows by exactly the 200 pixels dragged.
    EXPECT_EQ(header->sectionSize(DownloadListModel::UrlColumn), urlWidthBefore + 200);
    // Its editor follows the column.
    EXPECT_EQ(input->width(), header->sectionSize(DownloadListModel::UrlColumn));
    // The grid scrolls now; the last column still reaches its right edge.
    EXPECT_GE(header->sectionPosition(DownloadListModel::FileColumn) +
                  header->sectionSize(DownloadListModel::FileColumn),
              page.mxContainer4->NextGrid1->viewport()->width());
}

TEST(BrowserPage, InputRowEditorsFollowTheirColumns) {
    BrowserPage page;
    QHeaderView* header = page.mxContainer4->NextGrid1->horizontalHeader();
    // The page is never shown here, so resizing the section alone must be enough to move the
    // editors.
    header->resizeSection(DownloadListModel::UrlColumn, 300);

    // Editors sit inside the grid's frame, so the frame width is added to each section's viewport
    // position.
    const int left = page.mxContainer4->NextGrid1->frameWidth();
    struct Editor {
        QLineEdit* edit;
        int column;
    };
    for (const Editor& e :
         {Editor{page.mxContainer4->TextualColumn1Input, DownloadListModel::UrlColumn},
          Editor{page.mxContainer4->NumericColumn1Input, DownloadListModel::SizeColumn},
          Editor{page.mxContainer4->NxTextColumn1Input, DownloadListModel::FileColumn}}) {
        SCOPED_TRACE(e.edit->objectName().toStdString());
        EXPECT_EQ(e.edit->x(), left + header->sectionViewportPosition(e.column));
        EXPECT_EQ(e.edit->width(), header->sectionSize(e.column));
    }
    // Side by side as the columns are: the widened one pushes the next along.
    EXPECT_EQ(page.mxContainer4->NumericColumn1Input->x(),
              page.mxContainer4->TextualColumn1Input->x() +
                  page.mxContainer4->TextualColumn1Input->width());
}

TEST(BrowserPage, ContextMenuOfTheGridOffersDeleteRetryAndDownloadAgain) {
    BrowserPage page;
    // The grid emits customContextMenuRequested instead of showing a default menu, and PopupMenu2
    // is shown in answer to it.
    ASSERT_EQ(page.mxContainer4->NextGrid1->contextMenuPolicy(), Qt::CustomContextMenu);
    QList<QAction*> entries;
    // Separators are skipped, so only the order of the real actions is compared.
    for (QAction* action : page.mxContainer4->PopupMenu2->actions()) {
        if (!action->isSeparator()) {
            entries.append(action);
        }
    }
    auto* panel = page.mxContainer4;
    EXPECT_EQ(entries, (QList<QAction*>{panel->OpenFile1, panel->OpenFolder1, panel->CopyAddress1,
                                        panel->Retry1, panel->DownloadAgain1, panel->StopStart1,
                                        panel->MoveUp1, panel->MoveDown1, panel->Delete1}));
    EXPECT_EQ(page.mxContainer4->Delete1->text(), "Delete");
    EXPECT_EQ(page.mxContainer4->Retry1->text(), "Retry");
    EXPECT_EQ(page.mxContainer4->DownloadAgain1->text(), "Download again");

    // Emitting the signal directly acts as a right-click. The menu must then be visible, and it is
    // closed so it does not stay open.
    emit page.mxContainer4->NextGrid1->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(page.mxContainer4->PopupMenu2->isVisible());
    page.mxContainer4->PopupMenu2->close();
}

namespace {

// Records every queued row as an address, a plain address as it is and a site video by its page
// address, so rows of both kinds are counted together.
class Downloads : public retrieval::DownloadListTarget {
public:
    void appendAddress(const QString& address) override { rows.append(address); }
    void appendSiteVideo(const retrieval::SiteVideo& video) override {
        rows.append(video.pageAddress);
    }
    bool downloadsStopped() const override { return false; }
    void toggleDownloads() override {}
    QStringList rows;
};

} // namespace

// The controllers live as long as the program; a page may go first (the
// window closing). What they hear afterwards - the web view's notices, a
// watch-page fetch ending - must not reach the page that went.
TEST(BrowserPage, ControllersThatOutliveThePageNoLongerReachIt) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse watch;
    const std::string token(46, 'T');
    // The watch page carries the swfHTML marker, which the program's own scan reads; this resolver
    // has no site resolver attached.
    watch.body =
        "<script>var swfHTML = \"/p.swf?video_id=abcdefghijk&t=" + token + "&l=1\";</script>";
    server.route("/watch", watch);
    retrieval::BrowseController browse(platform::AddressSettings{});
    retrieval::HttpClient http1;
    Downloads downloads;
    retrieval::WatchPageResolver resolver(
        http1, retrieval::StreamHosts{"video.example", "dl.example"}, downloads);
    // Made before the page, so the end of the resolution is caught after the page is gone.
    QSignalSpy resolved(&resolver, &retrieval::WatchPageResolver::resolved);
    {
        // The page lives only in this block; leaving the block destroys it while the fetch is
        // still running.
        BrowserPage page;
        page.attachBrowse(browse);
        page.attachResolver(resolver);
        // The resolver takes its address from the page's URLs box, which is why it has none once
        // the page is gone.
        page.URLs->setEditText(QString::fromStdString(server.url("/watch?v=abcdefghijk")));
        resolver.resolve(); // the fetch is still under way when the page goes
        ASSERT_TRUE(resolver.busy());
    }
    // A late navigation notice and Stop reach no page.
    browse.pageShown(QStringLiteral("http://video.example/watch?v=bbbbbbbbbbb"), true, false);
    browse.documentComplete(QStringLiteral("http://video.example/watch?v=bbbbbbbbbbb"), true);
    browse.stop();
    // The fetch and its scan still end: the stream is queued, nothing is shown.
    ASSERT_TRUE(chtest::waitUntil([&] { return resolved.count() == 1; }, 20000));
    EXPECT_FALSE(resolver.busy());
    // The marker still yields one queued row, though no page is there to show anything.
    EXPECT_EQ(downloads.rows.size(), 1);
    EXPECT_EQ(browse.state().shownAddress,
              QStringLiteral("http://video.example/watch?v=bbbbbbbbbbb"));
    EXPECT_TRUE(browse.state().canGoBack);
    // A new resolution with no page has no address to fetch: nothing starts.
    resolver.resolve();
    EXPECT_FALSE(resolver.busy());
}
