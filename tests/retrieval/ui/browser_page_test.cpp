#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/download_list_model.h"

#include "page_checks.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <gtest/gtest.h>

using retrieval::BrowserPage;
using retrieval::DownloadListModel;

#define CONTROL(n) CH_CONTROL(BrowserPage, n)

TEST(BrowserPage, EveryControlOfTheLayoutWithItsDesignValues) {
    BrowserPage page;
    EXPECT_EQ(page.objectName(), "mxTaskPanePagebrowser");
    chtest::expectControls<BrowserPage>(
        page, {
                  {CONTROL(mxContainer43), .kind = "QWidget", .heightPx = 92},
                  {CONTROL(mxImageButton1), .kind = "QToolButton", .widthPx = 81, .heightPx = 33,
                   .leftPx = 16, .topPx = 24},
                  {CONTROL(URLs), .kind = "QComboBox", .text = "", .widthPx = 745, .heightPx = 21,
                   .leftPx = 112, .topPx = 10},
                  {CONTROL(mxMSButton5), .kind = "QToolButton", .widthPx = 20, .heightPx = 20,
                   .leftPx = 112, .topPx = 32, .enabled = false},
                  {CONTROL(mxMSButton4), .kind = "QToolButton", .widthPx = 20, .heightPx = 20,
                   .leftPx = 136, .topPx = 32, .enabled = false},
                  {CONTROL(mxTPButton4), .kind = "QPushButton", .text = "Browse", .widthPx = 61,
                   .heightPx = 23, .leftPx = 156, .topPx = 32},
                  {CONTROL(mxTPButton3), .kind = "QPushButton", .text = "Stop", .widthPx = 45,
                   .heightPx = 23, .leftPx = 220, .topPx = 32},
                  {CONTROL(status), .kind = "QLabel", .text = "-", .leftPx = 304, .topPx = 36},
                  {CONTROL(mxTPButton10), .kind = "QPushButton", .text = "Stop downloads"},
                  {CONTROL(ProgressBar1), .kind = "QProgressBar", .widthPx = 745, .heightPx = 11,
                   .leftPx = 112, .topPx = 56, .shown = false},
                  {CONTROL(mxImageButton4), .kind = "QToolButton", .widthPx = 137, .heightPx = 73},
                  {CONTROL(mxContainer1), .kind = "QWidget"},
                  {CONTROL(WebBrowser1), .kind = "QWebEngineView"},
                  {CONTROL(mxTPButton2), .kind = "QPushButton", .text = "Download", .shown = false},
                  {CONTROL(mxMSButton1), .kind = "QToolButton", .shown = false},
                  {CONTROL(mxContainer4), .kind = "QWidget", .heightPx = 158},
                  {CONTROL(NextGrid1), .kind = "QTableView"},
                  {CONTROL(TextualColumn1Input), .kind = "QLineEdit", .text = ""},
                  {CONTROL(NumericColumn1Input), .kind = "QLineEdit", .text = ""},
                  {CONTROL(NxTextColumn1Input), .kind = "QLineEdit", .text = ""},
                  {CONTROL(mxContainer10), .kind = "QWidget", .heightPx = 24},
                  {CONTROL(mxTPButton9brw), .kind = "QPushButton", .text = "Browse files",
                   .widthPx = 93, .heightPx = 19},
                  {CONTROL(mxTPButton21vdir), .kind = "QPushButton", .text = "Change dir"},
              });
    EXPECT_TRUE(page.URLs->isEditable());
    EXPECT_EQ(page.URLs->count(), 0);
    // The web view and the two dead buttons share the browser area, the view on top.
    EXPECT_EQ(page.WebBrowser1->parentWidget(), page.mxContainer1);
    EXPECT_EQ(page.mxTPButton2->parentWidget(), page.mxContainer1);
    EXPECT_EQ(page.mxMSButton1->parentWidget(), page.mxContainer1);
}

TEST(BrowserPage, PictureButtonsValueLabelsAndListsAreNamedForAssistiveTools) {
    BrowserPage page;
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
    QTableView* grid = page.NextGrid1;
    ASSERT_EQ(grid->model(), page.downloadList);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_TRUE(grid->showGrid());
    EXPECT_FALSE(grid->horizontalHeader()->isHidden());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

    struct Column {
        const char* header;
        int widthPx;
    };
    const std::vector<Column> columns{
        {"No", 20}, {"FLV url", 60}, {"Size", 200}, {"Progress", 280}, {"File", 480}};
    ASSERT_EQ(grid->model()->columnCount(), int(columns.size()));
    // The last column fills whatever the others leave.
    for (int i = 0; i + 1 < int(columns.size()); ++i) {
        SCOPED_TRACE(columns[i].header);
        EXPECT_EQ(grid->model()->headerData(i, Qt::Horizontal).toString(), columns[i].header);
        EXPECT_EQ(grid->columnWidth(i), columns[i].widthPx);
    }
    EXPECT_EQ(grid->model()->headerData(4, Qt::Horizontal).toString(), "File");
    EXPECT_EQ(page.TextualColumn1Input->placeholderText(), "Click here to add new FLV url");
}

TEST(BrowserPage, TheUserWidensColumnsAndTheLastFillsTheGrid) {
    BrowserPage page;
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QHeaderView* header = page.NextGrid1->horizontalHeader();
    const auto fillsTheGrid = [&] {
        return header->sectionPosition(DownloadListModel::FileColumn) +
                   header->sectionSize(DownloadListModel::FileColumn) ==
               page.NextGrid1->viewport()->width();
    };
    EXPECT_TRUE(fillsTheGrid());
    // The whole hint of the input line can be read at the first widths.
    const QLineEdit* input = page.TextualColumn1Input;
    EXPECT_GE(input->width(), input->fontMetrics().horizontalAdvance(input->placeholderText()));
    EXPECT_LE(input->x() + input->width(), page.NumericColumn1Input->x());

    // Drag the border after "FLV url" 200 pixels to the right with the mouse.
    QWidget* bar = header->viewport();
    const int border = header->sectionViewportPosition(DownloadListModel::UrlColumn) +
                       header->sectionSize(DownloadListModel::UrlColumn) - 1;
    const QPoint from(border, header->height() / 2);
    const QPoint to = from + QPoint(200, 0);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(header->sectionSize(DownloadListModel::UrlColumn), 260);
    EXPECT_EQ(input->width(), 260);
    // The grid scrolls now; the last column still reaches its right edge.
    EXPECT_GE(header->sectionPosition(DownloadListModel::FileColumn) +
                  header->sectionSize(DownloadListModel::FileColumn),
              page.NextGrid1->viewport()->width());
}

TEST(BrowserPage, InputRowEditorsFollowTheirColumns) {
    BrowserPage page;
    QHeaderView* header = page.NextGrid1->horizontalHeader();
    header->resizeSection(DownloadListModel::UrlColumn, 300);

    const int left = page.NextGrid1->frameWidth();
    struct Editor {
        QLineEdit* edit;
        int column;
    };
    for (const Editor& e : {Editor{page.TextualColumn1Input, DownloadListModel::UrlColumn},
                            Editor{page.NumericColumn1Input, DownloadListModel::SizeColumn},
                            Editor{page.NxTextColumn1Input, DownloadListModel::FileColumn}}) {
        SCOPED_TRACE(e.edit->objectName().toStdString());
        EXPECT_EQ(e.edit->x(), left + header->sectionViewportPosition(e.column));
        EXPECT_EQ(e.edit->width(), header->sectionSize(e.column));
    }
    EXPECT_EQ(page.TextualColumn1Input->width(), 300);
    EXPECT_EQ(page.NumericColumn1Input->x(), left + 20 + 300);
}

TEST(BrowserPage, ContextMenuOfTheGridOffersDeleteRetryAndDownloadAgain) {
    BrowserPage page;
    ASSERT_EQ(page.NextGrid1->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(page.PopupMenu2->actions(),
              (QList<QAction*>{page.Delete1, page.Retry1, page.DownloadAgain1}));
    EXPECT_EQ(page.Delete1->text(), "Delete");
    EXPECT_EQ(page.Retry1->text(), "Retry");
    EXPECT_EQ(page.DownloadAgain1->text(), "Download again");

    emit page.NextGrid1->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(page.PopupMenu2->isVisible());
    page.PopupMenu2->close();
}
