/*
 * These tests drive the download list panel of BrowserPage over a real DownloadQueue: rows typed
 * into the input line, the grid model's cells and roles (sizes in units, tips, colours, stripes),
 * header sorting, the Delete questions, the row context menu, and rows that run, fail, stop or
 * move. Each test gets a temporary download folder, an opener that records each address it is
 * given, the queue and the page attached to it. Loopback servers serve paced, generated or failing
 * bodies so a transfer can be caught halfway, stopped or retried. Transfers run asynchronously, so
 * the tests wait on the queue's rows and the model's cells with waitUntil before they check them.
 */
#include "platform/shell_opener.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/ui/browser_page.h"
#include "retrieval/ui/download_list_model.h"

#include "loopback_http_server.h"
#include "wait_until.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>

using retrieval::BrowserPage;
using retrieval::DownloadListModel;
using retrieval::DownloadQueue;

// gtest finds this PrintTo for QString, so a failed comparison of QStrings prints the text in
// quotes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

class RecordingOpener final : public platform::ShellOpener {
public:
    void open(const QString& address) override { opened.append(address); }
    QStringList opened;
};

// The real page over a real queue; downloads go to a temporary FlvDir.
class DownloadListTest : public testing::Test {
protected:
    // The folder ends in a slash because a row's file name is joined straight to it, as the
    // expected dir + "/flv0video.mp4" shows.
    DownloadListTest() {
        queue.setFlvDir(dir.path() + "/");
        queue.setPauseMs(100);
        page.attachDownloadQueue(queue);
    }

    // The grid's own model, so rows come in the order shown after a header click or a move.
    QAbstractItemModel* model() { return page.mxContainer4->NextGrid1->model(); }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) {
        return model()->index(row, column).data(role);
    }
    // Address column from top to bottom, the order the checks compare against.
    QStringList urls() {
        QStringList list;
        for (int r = 0; r < model()->rowCount(); ++r) {
            list.append(cell(r, DownloadListModel::UrlColumn).toString());
        }
        return list;
    }
    // Fills all three input fields and presses Return in the address field; an empty size or file
    // leaves that cell at its default, and the panel clears the fields afterwards.
    void type(const QString& url, const QString& size = {}, const QString& file = {}) {
        page.mxContainer4->TextualColumn1Input->setText(url);
        page.mxContainer4->NumericColumn1Input->setText(size);
        page.mxContainer4->NxTextColumn1Input->setText(file);
        QTest::keyClick(page.mxContainer4->TextualColumn1Input, Qt::Key_Return);
    }
    // ClearAndSelect with Rows selects that whole row alone, dropping any earlier selection, as a
    // click on the row would.
    void select(int row) {
        page.mxContainer4->NextGrid1->selectionModel()->select(model()->index(row, 0),
                                                               QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    }
    // Clicks 5 pixels in from the section's left edge, halfway down the header;
    // sectionViewportPosition already allows for horizontal scrolling.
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
    // Sizes read in units; the exact figure is the cell's tip.
    EXPECT_EQ(cell(0, DownloadListModel::SizeColumn).toString(), "1.2 MB");
    EXPECT_EQ(cell(0, DownloadListModel::SizeColumn, Qt::ToolTipRole).toString(),
              "1,234,567 bytes");
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn).toString(), "Queued");
    EXPECT_EQ(cell(0, DownloadListModel::FileColumn).toString(), "/tmp/x.flv");
    EXPECT_EQ(cell(0, DownloadListModel::UrlColumn, Qt::ToolTipRole).toString(),
              "http://127.0.0.1:1/a?fmt=18");
    EXPECT_TRUE(page.mxContainer4->TextualColumn1Input->text().isEmpty());
    EXPECT_TRUE(page.mxContainer4->NumericColumn1Input->text().isEmpty());

    // Empty fields take their defaults; an empty address adds nothing.
    type("http://127.0.0.1:1/b");
    EXPECT_EQ(cell(1, DownloadListModel::SizeColumn).toString(), ""); // not known
    EXPECT_EQ(cell(1, DownloadListModel::NumberColumn).toInt(), 2);
    // An empty address adds no row even with a size given: the count stays at 2.
    type("", "5");
    EXPECT_EQ(model()->rowCount(), 2);
    // The size field takes digits only, up to 5000000000.
    page.mxContainer4->NumericColumn1Input->clear();
    // The field's validator drops the letter and the minus sign: "12a-3" becomes "123".
    QTest::keyClicks(page.mxContainer4->NumericColumn1Input, "12a-3");
    EXPECT_EQ(page.mxContainer4->NumericColumn1Input->text(), "123");
    // 9999999999 is held to 5000000000, and 5000000000 / 1073741824 is about 4.66, shown as 4.7
    // GB.
    type("http://127.0.0.1:1/c", "9999999999");
    EXPECT_EQ(cell(2, DownloadListModel::SizeColumn).toString(), "4.7 GB");
    EXPECT_EQ(cell(2, DownloadListModel::SizeColumn, Qt::ToolTipRole).toString(),
              "5,000,000,000 bytes");
}

TEST_F(DownloadListTest, RowsAreStripedAndTheFinishedAndCurrentRowsMarked) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse body;
    body.generatedBytes = 3000;
    server.route("/done", body);
    type(QString::fromStdString(server.url("/done")));
    queue.runQueue();
    ASSERT_TRUE(
        chtest::waitUntil([&] { return queue.rows()[0].state == retrieval::DownloadState::Done; }));
    queue.toggle(); // stop, so the position stays one past the last pass
    type("http://127.0.0.1:1/pending");

    const QColor blue(0, 0, 255);
    // Row 0: finished, in the list's own text (a greyed, struck-out row read
    // as cancelled); row 1 = QueuePosition: blue, and it says it waits.
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn).toInt(), 100);
    // No foreground colour means the view's normal text colour.
    EXPECT_FALSE(cell(0, DownloadListModel::UrlColumn, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(0, DownloadListModel::FileColumn, Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(cell(1, DownloadListModel::SizeColumn, Qt::ForegroundRole).value<QColor>(), blue);
    EXPECT_EQ(cell(1, DownloadListModel::ProgressColumn).toString(), "Stopped");
    // Stripes on rows 1, 3, 5 ... of the "No" column.
    EXPECT_TRUE(cell(0, DownloadListModel::UrlColumn, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(cell(1, DownloadListModel::UrlColumn, Qt::BackgroundRole).isValid());

    // Sorted by progress, the finished row comes to the blue position: blue wins.
    clickHeader(DownloadListModel::ProgressColumn);
    EXPECT_EQ(cell(1, DownloadListModel::ProgressColumn).toInt(), 100);
    EXPECT_EQ(cell(1, DownloadListModel::UrlColumn, Qt::ForegroundRole).value<QColor>(), blue);
}

TEST_F(DownloadListTest, HeaderClicksSortAndTheSelectionStaysOnItsRow) {
    // As text "100" and "200" sort before "30"; numerically the order is b (30), c (100), a (200),
    // as the size sort below expects.
    type("http://127.0.0.1:1/b", "30");
    type("http://127.0.0.1:1/c", "100");
    type("http://127.0.0.1:1/a", "200");
    select(0); // ".../b"
    clickHeader(DownloadListModel::UrlColumn);
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/a", "http://127.0.0.1:1/b",
                                   "http://127.0.0.1:1/c"}));
    // The selection moved with ".../b" from row 0 to row 1.
    EXPECT_EQ(page.mxContainer4->NextGrid1->selectionModel()->selectedRows().value(0).row(), 1);
    clickHeader(DownloadListModel::UrlColumn); // again: descending
    EXPECT_EQ(urls().first(), "http://127.0.0.1:1/c");
    clickHeader(DownloadListModel::SizeColumn); // numerically, not as text
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/b", "http://127.0.0.1:1/c",
                                   "http://127.0.0.1:1/a"}));
    // The size sort stays in force, and so does its header indicator.
    clickHeader(DownloadListModel::NumberColumn); // "No" does not sort
    EXPECT_EQ(urls().first(), "http://127.0.0.1:1/b");
    EXPECT_EQ(page.mxContainer4->NextGrid1->horizontalHeader()->sortIndicatorSection(),
              int(DownloadListModel::SizeColumn));
    // The running number stays 1, 2, 3.
    EXPECT_EQ(cell(2, DownloadListModel::NumberColumn).toInt(), 3);
}

// Delete removes only the selected row; where a file would go with it, it
// asks first: a done row whether its file goes too, a pending row that its
// partial file goes.
TEST_F(DownloadListTest, DeleteAsksWhatGoesWithTheRow) {
    // A transfer broken off by Stop: a pending row with its partial file.
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse paced;
    // 1000000 bytes in 4096-byte chunks every 50 ms is about 245 chunks, some 12 seconds, so Stop
    // lands well inside the transfer.
    paced.generatedBytes = 1000000;
    paced.chunkBytes = 4096;
    paced.chunkDelayMs = 50;
    server.route("/half", paced);
    const QString half = QString::fromStdString(server.url("/half"));
    type(half);
    queue.runQueue();
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.rows()[0].progressPercent > 0; }, 20000));
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 20000));
    // The partial file's path is read only after the transfer has ended.
    const QString part = queue.rows()[0].partPath;
    ASSERT_TRUE(QFile::exists(part));

    const QString kept = dir.filePath("kept.mp4");
    const QString gone = dir.filePath("gone.mp4");
    // Empty files are enough: the questions and the file removal work on the paths.
    for (const QString& path : {kept, gone}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    type("http://127.0.0.1:1/kept", "", kept);
    type("http://127.0.0.1:1/gone", "", gone);
    type("http://127.0.0.1:1/plain");

    // With nothing selected Delete does nothing and asks nothing.
    page.mxContainer4->Delete1->trigger(); // nothing selected
    QCoreApplication::processEvents();
    EXPECT_EQ(model()->rowCount(), 4);

    struct Case {
        const char* url;
        const char* answer; // empty: no question is asked
        const char* asked;
        bool rowGoes;
    };
    for (const Case& c : std::vector<Case>{
             {"http://127.0.0.1:1/kept", "Cancel", "Delete the file too?", false},
             {"http://127.0.0.1:1/kept", "Remove row only", "Delete the file too?", true},
             {"http://127.0.0.1:1/gone", "Delete file and row", "Delete the file too?", true},
             {"HALF", "Delete", "The partial file goes", true},
             {"http://127.0.0.1:1/plain", "", "", true}}) {
        const QString address = QString(c.url) == "HALF" ? half : QString(c.url);
        SCOPED_TRACE(address.toStdString());
        const int before = model()->rowCount();
        select(int(urls().indexOf(address)));
        QString asked;
        // The question box is shown from inside the trigger, so a timer polling every 20 ms
        // answers it from its event loop by clicking the button named in the case.
        QTimer answerer;
        answerer.setInterval(20);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QMessageBox* box = page.mxContainer4->deleteQuestion;
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            asked = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == c.answer) {
                    button->click();
                }
            }
        });
        answerer.start();
        page.mxContainer4->Delete1->trigger();
        // The wait ends when the row count changes, or, for Cancel, once the question was seen and
        // the panel has dropped its box.
        ASSERT_TRUE(chtest::waitUntil([&] {
            return model()->rowCount() != before ||
                   (!asked.isEmpty() && !page.mxContainer4->deleteQuestion);
        }));
        answerer.stop();
        // An empty asked string in a case means no question may appear.
        if (*c.asked == '\0') {
            EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
        } else {
            EXPECT_TRUE(asked.startsWith(c.asked)) << asked.toStdString();
        }
        EXPECT_EQ(urls().contains(address), !c.rowGoes);
    }
    // "kept" survived Remove row only, "gone" went with its row, and the partial file went with
    // its pending row.
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(gone));
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(model()->rowCount(), 0);
}

// The menu offers what applies to the row's state, and the row's own file,
// folder and address.
TEST_F(DownloadListTest, TheRowMenuFitsTheRowsState) {
    const QString file = dir.filePath("clip.mp4");
    QFile(file).open(QIODevice::WriteOnly);
    type("http://127.0.0.1:1/done", "", file);
    type("ftp://127.0.0.1/failing.flv");
    queue.runQueue(); // the ftp row fails at once
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return cell(1, DownloadListModel::ProgressColumn).toString() == "Failed"; }));
    queue.toggle(); // stopped: the next row waits
    type("http://127.0.0.1:1/waiting");

    auto* panel = page.mxContainer4;
    // Sends a context menu event at the middle of the row's second cell, then lists the menu's
    // visible entries that are not separators, each one disabled marked " (off)", and hides the
    // menu again.
    const auto menuFor = [&](int row) {
        QTableView* grid = panel->NextGrid1;
        const QPoint at = grid->visualRect(model()->index(row, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &event);
        QStringList shown;
        for (QAction* action : panel->PopupMenu2->actions()) {
            if (action->isVisible() && !action->isSeparator()) {
                shown.append(action->text() + (action->isEnabled() ? "" : " (off)"));
            }
        }
        panel->PopupMenu2->hide();
        return shown;
    };
    // The page must be shown for visualRect to give real cell positions.
    page.resize(1000, 500);
    page.show();
    EXPECT_EQ(menuFor(0), QStringList({"Open file", "Open folder", "Copy address", "Download again",
                                       "Delete"}));
    EXPECT_EQ(menuFor(1), QStringList({"Open folder", "Copy address", "Retry", "Delete"}));
    // The waiting row is the last, so Move down is offered but off.
    EXPECT_EQ(menuFor(2), QStringList({"Open folder", "Copy address", "Start", "Move up",
                                       "Move down (off)", "Delete"}));

    // The menu was opened on row 2: Start starts the queue with that row alone.
    panel->StopStart1->trigger();
    EXPECT_FALSE(queue.downloadsStopped());
    // Stopped again, then the menu is fitted to row 0 so the open actions act on its file.
    queue.toggle();
    menuFor(0);
    panel->OpenFile1->trigger();
    panel->OpenFolder1->trigger();
    EXPECT_EQ(opener.opened, QStringList({QUrl::fromLocalFile(file).toString(),
                                          QUrl::fromLocalFile(dir.path()).toString()}));
    menuFor(1);
    panel->CopyAddress1->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ftp://127.0.0.1/failing.flv");
    // A missing file cannot be opened: its entry is there but off.
    ASSERT_TRUE(QFile::remove(file));
    // Once the file is gone its Open file entry stays but is off.
    EXPECT_EQ(menuFor(0).first(), "Open file (off)");
}

// While a row runs its cells fill in: its name as soon as it is known, its
// sizes in units; a new row comes into view.
TEST_F(DownloadListTest, ARunningRowShowsItsNameAndSizesAsItGoes) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse paced;
    // 3 MiB in 64 KiB chunks is 48 chunks, 40 ms apart about 1.9 seconds, long enough to read a
    // partial size.
    paced.generatedBytes = 3 * 1024 * 1024;
    paced.chunkBytes = 64 * 1024;
    paced.chunkDelayMs = 40;
    server.route("/v.mp4", paced);
    page.resize(1366, 500);
    page.show();
    // Each new row must scroll into the grid's viewport before the next one is typed.
    for (int i = 0; i < 40; ++i) {
        type(QStringLiteral("http://127.0.0.1:1/row%1").arg(i));
        const QModelIndex last = model()->index(model()->rowCount() - 1, 0);
        ASSERT_TRUE(chtest::waitUntil([&] {
            return page.mxContainer4->NextGrid1->viewport()->rect().contains(
                page.mxContainer4->NextGrid1->visualRect(last).center());
        })) << i;
    }
    queue.toggle(); // stopped while the list is made
    // Deleting from the end keeps each lower index pointing at its row.
    for (int i = 39; i >= 0; --i) {
        queue.deleteRow(i);
    }
    type(QString::fromStdString(server.url("/v.mp4")));
    queue.toggle();
    // A partial reading looks like "512 KB of 3.0 MB": a count with at most one decimal, its unit,
    // then the total.
    const QRegularExpression partial(R"(^\d+(\.\d)? (KB|MB|bytes) of 3\.0 MB$)");
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return partial.match(cell(0, DownloadListModel::SizeColumn).toString()).hasMatch(); },
        20000))
        << cell(0, DownloadListModel::SizeColumn).toString().toStdString();
    // The file name is shown while the row is still running.
    EXPECT_EQ(cell(0, DownloadListModel::FileColumn).toString(), dir.path() + "/flv0video.mp4");
    EXPECT_LT(cell(0, DownloadListModel::ProgressColumn).toLongLong(), 100);
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return cell(0, DownloadListModel::ProgressColumn).toLongLong() == 100; }, 30000));
    EXPECT_EQ(cell(0, DownloadListModel::SizeColumn).toString(), "3.0 MB");
}

// A finished download the user deleted says "missing" and is not fetched
// again; "Download again" in the menu fetches it anew.
TEST_F(DownloadListTest, AGoneDoneFileShowsMissingUntilDownloadedAgain) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse body;
    body.generatedBytes = 3000;
    server.route("/v", body);
    type(QString::fromStdString(server.url("/v")));
    queue.runQueue();
    const auto fileCell = [&] { return cell(0, DownloadListModel::FileColumn).toString(); };
    ASSERT_TRUE(
        chtest::waitUntil([&] { return queue.rows()[0].state == retrieval::DownloadState::Done; }));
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
    // Called directly, it acts on the selected row: row 0's existing file goes to the opener, row
    // 1 without one asks for the Browser page.
    page.mxContainer4->NextGrid1DblClick();
    EXPECT_EQ(opener.opened, QStringList{QUrl::fromLocalFile(file).toString()});
    select(1);
    page.mxContainer4->NextGrid1DblClick();
    EXPECT_EQ(browserPage.count(), 1);
    EXPECT_EQ(opener.opened.size(), 1);
}

// A failing row opens no box: it says "Failed" with its reason, and the
// status how many failed. After the user's Stop the status says so last.
TEST_F(DownloadListTest, TheToggleShowsItsCaptionAndTheQueueItsStatus) {
    QSignalSpy errors(&page, &BrowserPage::errorRequested);
    page.mxTPButton10->click();
    EXPECT_TRUE(queue.downloadsStopped());
    // The toggle's caption names what a click on it will do next.
    EXPECT_EQ(page.mxTPButton10->text(), "Start downloads");
    page.mxTPButton10->click();
    EXPECT_FALSE(queue.downloadsStopped());
    EXPECT_EQ(page.mxTPButton10->text(), "Stop downloads");
    type("ftp://127.0.0.1/x.flv");
    type("ftp://127.0.0.1/y.flv");
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.failedCount() == 2; }));
    QCoreApplication::processEvents();
    // Failures open no error box: no errorRequested was emitted.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(cell(1, DownloadListModel::ProgressColumn).toString(), "Failed");
    EXPECT_EQ(cell(1, DownloadListModel::ProgressColumn, Qt::ToolTipRole).toString(),
              "Only http and https addresses can be fetched: ftp://127.0.0.1/y.flv");
    // The status gives the latest failure's reason, then how many downloads failed.
    EXPECT_EQ(page.status->text(), "Failed: Only http and https addresses can be fetched: "
                                   "ftp://127.0.0.1/y.flv (2 downloads failed)");
    // The run goes on, and the toggle still says so.
    EXPECT_TRUE(queue.running());
    EXPECT_EQ(page.mxTPButton10->text(), "Stop downloads");

    // Stop in the middle of a transfer: the client's own steps come and go,
    // the last word is the queue's.
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse paced;
    paced.generatedBytes = 1000000;
    paced.chunkBytes = 4096;
    paced.chunkDelayMs = 50;
    server.route("/slow", paced);
    type(QString::fromStdString(server.url("/slow")));
    // Rows 0 and 1 are the failed ftp rows; the new row is index 2.
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.rows()[2].progressPercent > 0; }, 20000));
    page.mxTPButton10->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 20000));
    chtest::waitUntil([] { return false; }, 300); // anything still on its way arrives
    EXPECT_EQ(page.status->text(), "Downloads stopped");
    // Only the first nine characters are compared.
    EXPECT_EQ(cell(2, DownloadListModel::ProgressColumn).toString().left(9), "Stopped (");
}

TEST_F(DownloadListTest, AFailedRowSaysWhyAndIsRetriedFromTheMenu) {
    chtest::LoopbackHttpServer server;
    std::atomic<bool> recovered{false};
    // The handler reads the flag on each request: a 503 until the test sets it, then a 2000-byte
    // body.
    server.route("/v", [&recovered](const chtest::HttpRequest&) {
        chtest::HttpResponse r;
        r.generatedBytes = 2000;
        if (!recovered) {
            r.code = 503;
            r.reason = "Service Unavailable";
        }
        return r;
    });
    queue.runQueue();
    type(QString::fromStdString(server.url("/v")));
    ASSERT_TRUE(chtest::waitUntil(
        [&] { return cell(0, DownloadListModel::ProgressColumn).toString() == "Failed"; }));
    // A failed row's tip carries the server's status line.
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

// Ctrl+Up and Ctrl+Down in the list move the selected row, which stays
// selected; a running row's Progress cell reads its speed, to assistive
// tools too; a row's own Stop from its menu holds that row alone.
TEST_F(DownloadListTest, RowsMoveByKeysAndARunningRowShowsItsSpeed) {
    queue.toggle(); // stopped: the rows wait
    type("http://127.0.0.1:1/a");
    type("http://127.0.0.1:1/b");
    type("http://127.0.0.1:1/c");
    page.resize(1000, 500);
    page.show();
    QTableView* grid = page.mxContainer4->NextGrid1;
    grid->setFocus();
    select(2);
    // Ctrl+Up moves c from row 2 to row 1; again takes it to the top, and Ctrl+Down returns it to
    // row 1 with the selection following.
    QTest::keyClick(grid, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/a", "http://127.0.0.1:1/c",
                                   "http://127.0.0.1:1/b"}));
    QTest::keyClick(grid, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(urls().first(), "http://127.0.0.1:1/c");
    QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(urls(), QStringList({"http://127.0.0.1:1/a", "http://127.0.0.1:1/c",
                                   "http://127.0.0.1:1/b"}));
    EXPECT_EQ(grid->selectionModel()->selectedRows().value(0).row(), 1);

    chtest::LoopbackHttpServer server;
    chtest::HttpResponse paced;
    // 2000000 bytes in 4096-byte chunks every 20 ms is about 489 chunks, near 10 seconds, so the
    // first row is still running when its speed is read.
    paced.generatedBytes = 2000000;
    paced.chunkBytes = 4096;
    paced.chunkDelayMs = 20;
    server.route("/slow", paced);
    while (queue.rowCount() > 0) {
        queue.deleteRow(0);
    }
    type(QString::fromStdString(server.url("/slow")));
    // The query string makes a second, distinct row on the same route.
    type(QString::fromStdString(server.url("/slow?2")));
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            return !cell(0, DownloadListModel::ProgressColumn, DownloadListModel::RateTextRole)
                        .toString()
                        .isEmpty();
        },
        20000));
    // The accessible description reads like "1.2 MB/s, 3 s left".
    const QString spoken =
        cell(0, DownloadListModel::ProgressColumn, Qt::AccessibleDescriptionRole).toString();
    EXPECT_TRUE(QRegularExpression("^[0-9.]+ (KB|MB)/s, .+ left$").match(spoken).hasMatch())
        << spoken.toStdString();

    // The row's own Stop, from its menu: it holds, the next row takes over.
    select(0);
    // Popping the menu fits StopStart1 to the selected row, which is running, so it reads Stop
    // before it is triggered.
    page.mxContainer4->PopupMenu2->popup(QPoint(0, 0));
    EXPECT_EQ(page.mxContainer4->StopStart1->text(), "Stop");
    page.mxContainer4->PopupMenu2->hide();
    page.mxContainer4->StopStart1->trigger();
    ASSERT_TRUE(chtest::waitUntil([&] { return queue.rowTransferring(queue.rows()[1].id); }));
    EXPECT_TRUE(queue.rowHeld(0));
    EXPECT_EQ(cell(0, DownloadListModel::ProgressColumn).toString().left(9), "Stopped (");
    // The whole queue is stopped and the test waits until no transfer runs, before its server goes
    // out of scope.
    queue.toggle();
    ASSERT_TRUE(chtest::waitUntil([&] { return !queue.transferring(); }, 20000));
}

} // namespace
