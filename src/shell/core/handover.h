#pragma once

// Addresses and files handed to the program from outside its window: the
// command line, a second start while it runs, a drop. A second start finds
// the running program through a local socket in the user's runtime folder,
// hands its items over and ends; the running one takes them as if typed.
//
// The socket speaks one exchange per connection: the client sends the line
// "clipharbor-handover 1", then one item per line, then an empty line; the
// server answers "ok" once it has taken them. Anything else is dropped.

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace shell {

// What a handed-over item is.
struct HandedItems {
    QStringList videoAddresses; // web addresses, for "Get video"
    QStringList mediaFiles;     // local files of a kind the program reads
    QStringList refused;        // neither, as given
};

// Sorts items (command-line arguments, dropped URLs or lines of dropped
// text): an http or https address goes to "Get video"; a local file (a path
// or a file: URL) goes to the conversion list when isReadableFile says the
// program reads its kind; blank items are skipped; the rest is refused.
HandedItems sortHandedItems(const QStringList& items,
                            const std::function<bool(const QString&)>& isReadableFile);

// The same for a drop's text: each line is an item.
QStringList itemsOfText(const QString& text);

// The program's command line without Qt's own options (those that begin with
// "-", and the value of the ones that take one): read before the application
// object exists, so a second start can hand over without opening a display.
QStringList commandLineItems(int argc, const char* const* argv);

// Existing local files made absolute against workingFolder; the rest as it is.
// A second start does this before it hands over: the running program has
// another working folder.
QStringList absoluteItems(const QStringList& items, const QString& workingFolder);

// The socket of the program that keeps the list in dataFolder, inside
// runtimeFolder (one per list: two lists never share a program).
QString handoverSocketPath(const QString& runtimeFolder, const QString& dataFolder);

// The running program's end: listens on the socket and announces what each
// second start hands over.
class HandoverServer : public QObject {
    Q_OBJECT
public:
    explicit HandoverServer(QString socketPath, QObject* parent = nullptr);
    ~HandoverServer() override;

    // Listens, reachable only by this user. A socket file left by a killed
    // program (nothing answers on it) is taken over. False, with the reason in
    // errorText(), when another program answers on it or it cannot be made.
    bool listen();
    QString errorText() const { return error_; }

    // Items a single message may carry; a longer one is dropped.
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

signals:
    // A second start handed these over (possibly none: it only wants the
    // window in front).
    void itemsHandedOver(const QStringList& items);

private:
    void takeConnection();

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
    QString error_;
};

// The second start's end: hands the items to the program listening on the
// socket. True once it has acknowledged them; false when nothing listens
// there (or it did not answer within timeoutMs).
bool handOverToRunningProgram(const QString& socketPath, const QStringList& items,
                              int timeoutMs = 5000);

// "Get video" for handed-over addresses, one at a time: the next starts when
// the one before has ended (the page fetch runs one resolution at once).
class GetVideoQueue {
public:
    // busy: a resolution runs; start: puts the address into the box and
    // starts "Get video" on it.
    void setSteps(std::function<bool()> busy, std::function<void(const QString&)> start);
    void add(const QStringList& addresses);
    // A resolution ended: the next address, if any, starts.
    void resolutionEnded() { pump(); }
    int pendingCount() const { return int(pending_.size()); }

private:
    void pump();

    std::function<bool()> busy_;
    std::function<void(const QString&)> start_;
    std::deque<QString> pending_;
    bool pumping_ = false;
};

} // namespace shell
