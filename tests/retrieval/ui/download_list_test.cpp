#include "platform/shell_opener.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/download_list_model.h"

#include "loopback_http_server.h"
#include "wait_until.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>

using retrieval::BrowserPage;
using retrieval::DownloadListModel;
using retrieval::DownloadQueue;

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened.append(address); }
    QStringList opened;
};

// The real page over a real queue; downloads go to a temporary FlvDir.
class DownloadListTest : public testing::Test {
protected:
    DownloadListTest() {
        queue.setFlvDir(dir.path() + "/");
        queue.setPauseMs(100);
        page.attachDownloadQueue(queue);
    }

    QAbstractItemModel* model() { return page.mxContainer4->NextGrid1->model(); }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) {
        return model()->index(row, column).data(role);
    }
    QStringList urls() {
        QStringList list;
        for (int r = 0; r < model()->rowCount(); ++r) {
            list.append(cell(r, DownloadListModel::UrlColumn).toString());
        }
        return list;
    }
    void type(const QString& url, const QString& size = {}, const QString& file = {}) {
        page.mxContainer4->TextualColumn1Input->setText(url);
        page.mxContainer4->NumericColumn1Input->setText(size);
        page.mxContainer4->NxTextColumn1Input->setText(file);
        QTest::keyClick(page.mxContainer4->TextualColumn1Input, Qt::Key_Return);
    }
    void select(int row) {
        page.mxContainer4->NextGrid1->selectionModel()->select(model()->index(row, 0),
                                                               QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    }
    void clickHeader(int column) {
        QHeaderView* header = page.mxContainer4->NextGrid1->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    QTemporaryDir dir;
    RecordingOpener opener;
    DownloadQueue queue{opener};
    BrowserPage page;
};

TEST_F(DownloadListTest, TheInputLineAppendsARowWithItsCells) {
    type("http://127.0.0.1:1/a?fmt=18", "1234567", "/tmp/x.flv");
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(cell(0, DownloadListModel::NumberColumn).toInt(), 1);
    EXPECT_EQ(cell(0, DownloadListModel::UrlColumn).toString(), "http://127.0.0.1:1/a?fmt=18");
    EXPECT_EQ(cell(0, DownloadListModel::SizeColumn).toString(), "1,234,567 bytes");
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn).toInt(), 0);
    EXPECT_EQ(cell(0, DownloadListModel::FileColumn).toString(), "/tmp/x.flv");
    EXPECT_EQ(cell(0, DownloadListModel::UrlColumn, Qt::ToolTipRole).toString(),
              "http://127.0.0.1:1/a?fmt=18");
    EXPECT_TRUE(page.mxContainer4->TextualColumn1Input->text().isEmpty());
    EXPECT_TRUE(page.mxContainer4->NumericColumn1Input->text().isEmpty());

    // Empty fields take their defaults; an empty address adds nothing.
    type("http://127.0.0.1:1/b");
    EXPECT_EQ(cell(1, DownloadListModel::SizeColumn).toString(), "0 bytes");
    EXPECT_EQ(cell(1, DownloadListModel::NumberColumn).toInt(), 2);
    type("", "5");
    EXPECT_EQ(model()->rowCount(), 2);
    // The size field takes digits only, up to 5000000000.
    page.mxContainer4->NumericColumn1Input->clear();
    QTest::keyClicks(page.mxContainer4->NumericColumn1Input, "12a-3");
    EXPECT_EQ(page.mxContainer4->NumericColumn1Input->text(), "123");
    type("http://127.0.0.1:1/c", "9999999999");
    EXPECT_EQ(cell(2, DownloadListModel::SizeColumn).toString(), "5,000,000,000 bytes");
}

TEST_F(DownloadListTest, RowsAreStripedAndTheFinishedAndCurrentRowsMarked) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse body;
    body.generatedBytes = 3000;
    server.route("/done", body);
    type(QString::fromStdString(server.url("/done")));
    queue.mxTPButton9Click();
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return !cell(0, DownloadListModel::FileColumn).toString().isEmpty(); }));
    queue.toggle(); // stop, so the position stays one past the last pass
    type("http://127.0.0.1:1/pending");

    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const QColor blue(0, 0, 255);
    // Row 0: finished (exactly 100): grey and struck out; row 1 = QueuePosition: blue.
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn).toInt(), 100);
    EXPECT_EQ(cell(0, DownloadListModel::UrlColumn, Qt::ForegroundRole).value<QColor>(), grey);
    EXPECT_TRUE(cell(0, DownloadListModel::FileColumn, Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(cell(1, DownloadListModel::SizeColumn, Qt::ForegroundRole).value<QColor>(), blue);
    EXPECT_FALSE(cell(1, DownloadListModel::UrlColumn, Qt::FontRole).value<QFont>().strikeOut());
    // Stripes on rows 1, 3, 5 ... of the "No" column.
    EXPECT_TRUE(cell(0, DownloadListModel::UrlColumn, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(cell(1, DownloadListModel::UrlColumn, Qt::BackgroundRole).isValid());

    // Sorted by progress, the finished row comes to the blue position: blue wins.
    clickHeader(DownloadListModel::ProgressColumn);
    EXPECT_EQ(cell(1, DownloadListModel::ProgressColumn).toInt(), 100);
    EXPECT_EQ(cell(1, DownloadListModel::UrlColumn, Qt::ForegroundRole).value<QColor>(), blue);
    EXPECT_TRUE(cell(1, DownloadListModel::UrlColumn, Qt::FontRole).value<QFont>().strikeOut());
}

TEST_F(DownloadListTest, HeaderClicksSortAndTheSelectionStaysOnItsRow) {
    type("http://127.0.0.1:1/b", "30");
    type("http://127.0.0.1:1/c", "100");
    type("http://127.0.0.1:1/a", "200");
    select(0); // ".../b"
    clickHeader(DownloadListModel::UrlColumn);
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/a", "http://127.0.0.1:1/b",
                                   "http://127.0.0.1:1/c"}));
    EXPECT_EQ(page.mxContainer4->NextGrid1->selectionModel()->selectedRows().value(0).row(), 1);
    clickHeader(DownloadListModel::UrlColumn); // again: descending
    EXPECT_EQ(urls().first(), "http://127.0.0.1:1/c");
    clickHeader(DownloadListModel::SizeColumn); // numerically, not as text
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/b", "http://127.0.0.1:1/c",
                                   "http://127.0.0.1:1/a"}));
    clickHeader(DownloadListModel::NumberColumn); // "No" does not sort
    EXPECT_EQ(urls().first(), "http://127.0.0.1:1/b");
    EXPECT_EQ(page.mxContainer4->NextGrid1->horizontalHeader()->sortIndicatorSection(),
              int(DownloadListModel::SizeColumn));
    // The running number stays 1, 2, 3.
    EXPECT_EQ(cell(2, DownloadListModel::NumberColumn).toInt(), 3);
}

TEST_F(DownloadListTest, DeleteRemovesOnlyTheSelectedRow) {
    const QString file = dir.filePath("kept.flv");
    QFile(file).open(QIODevice::WriteOnly);
    type("http://127.0.0.1:1/a", "", file);
    type("http://127.0.0.1:1/b");
    page.mxContainer4->Delete1->trigger(); // nothing selected
    EXPECT_EQ(model()->rowCount(), 2);
    select(0);
    page.mxContainer4->Delete1->trigger();
    EXPECT_EQ(urls(), QStringList{"http://127.0.0.1:1/b"});
    EXPECT_EQ(cell(0, DownloadListModel::NumberColumn).toInt(), 1);
    EXPECT_TRUE(QFile::exists(file));
}

// A finished download the user deleted says "missing" and is not fetched
// again; "Download again" in the menu fetches it anew.
TEST_F(DownloadListTest, AGoneDoneFileShowsMissingUntilDownloadedAgain) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse body;
    body.generatedBytes = 3000;
    server.route("/v", body);
    type(QString::fromStdString(server.url("/v")));
    queue.mxTPButton9Click();
    const auto fileCell = [&] { return cell(0, DownloadListModel::FileColumn).toString(); };
    ASSERT_TRUE(chtest::waitUntil([&] { return !fileCell().isEmpty(); }));
    const QString first = fileCell();
    ASSERT_TRUE(QFile::remove(first));
    EXPECT_EQ(fileCell(), "missing");
    chtest::waitUntil([] { return false; }, 400); // later passes leave it alone
    EXPECT_EQ(server.requestCount("/v"), 1);
    EXPECT_EQ(fileCell(), "missing");

    select(0);
    page.mxContainer4->DownloadAgain1->trigger();
    ASSERT_TRUE(chtest::waitUntil([&] { return QFile::exists(fileCell()); }));
    EXPECT_EQ(fileCell(), first); // the name was free again
    EXPECT_EQ(server.requestCount("/v"), 2);
}

TEST_F(DownloadListTest, DoubleClickOpensADoneFileOrAsksForTheBrowserPage) {
    const QString file = dir.filePath("flv0video.flv");
    QFile(file).open(QIODevice::WriteOnly);
    type("http://127.0.0.1:1/a", "", file);
    type("http://127.0.0.1:1/b");
    QSignalSpy browserPage(&page, &BrowserPage::browserPageRequested);
    select(0);
    page.mxContainer4->NextGrid1DblClick();
    EXPECT_EQ(opener.opened, QStringList{QUrl::fromLocalFile(file).toString()});
    select(1);
    page.mxContainer4->NextGrid1DblClick();
    EXPECT_EQ(browserPage.count(), 1);
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST_F(DownloadListTest, TheToggleShowsItsCaptionAndTheQueueItsStatus) {
    QSignalSpy errors(&page, &BrowserPage::errorRequested);
    page.mxTPButton10->click();
    EXPECT_TRUE(queue.downloadsStopped());
    EXPECT_EQ(page.mxTPButton10->text(), "Start downloads");
    page.mxTPButton10->click();
    EXPECT_FALSE(queue.downloadsStopped());
    EXPECT_EQ(page.mxTPButton10->text(), "Stop downloads");
    // A failing row: its error reaches the page as a signal, the label shows
    // the queue's texts.
    type("ftp://127.0.0.1/x.flv");
    ASSERT_TRUE(chtest::waitUntil([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors.at(0).at(0).toString(),
              "Cannot download ftp://127.0.0.1/x.flv\nOnly http and https addresses can be "
              "fetched: ftp://127.0.0.1/x.flv");
    EXPECT_TRUE(page.status->text().startsWith("Failed: Only http and https"));
    // The run goes on, and the toggle still says so.
    EXPECT_TRUE(queue.running());
    EXPECT_EQ(page.mxTPButton10->text(), "Stop downloads");
}

TEST_F(DownloadListTest, AFailedRowSaysWhyAndIsRetriedFromTheMenu) {
    chtest::LoopbackHttpServer server;
    std::atomic<bool> recovered{false};
    server.route("/v", [&recovered](const chtest::HttpRequest&) {
        chtest::HttpResponse r;
        r.generatedBytes = 2000;
        if (!recovered) {
            r.code = 503;
            r.reason = "Service Unavailable";
        }
        return r;
    });
    queue.mxTPButton9Click();
    type(QString::fromStdString(server.url("/v")));
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return cell(0, DownloadListModel::ProgressColumn).toString() == "Failed"; }));
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn, Qt::ToolTipRole).toString(),
              "HTTP/1.0 503 Service Unavailable");
    chtest::waitUntil([] { return false; }, 400);
    EXPECT_EQ(server.requestCount("/v"), 1); // later passes skip it

    recovered = true;
    select(0);
    page.mxContainer4->Retry1->trigger();
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return cell(0, DownloadListModel::ProgressColumn).toLongLong() == 100; }));
    EXPECT_FALSE(cell(0, DownloadListModel::FileColumn).toString().isEmpty());
    EXPECT_EQ(server.requestCount("/v"), 2);
}

} // namespace
