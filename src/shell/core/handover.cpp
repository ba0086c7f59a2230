/*
 * Sorts items handed in from outside the window, and carries them from a second start to the
 * running program over a local socket. The second start collects its arguments with
 * commandLineItems and makes them absolute with absoluteItems. It then sends them with
 * handOverToRunningProgram to the path from handoverSocketPath. The running program's
 * HandoverServer checks the message, answers and emits itemsHandedOver. GetVideoQueue then starts
 * the addresses one by one.
 */
#include "shell/core/handover.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

namespace shell {

namespace {

const QByteArray kHeader = QByteArrayLiteral("clipharbor-handover 1");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");

bool isWebAddress(const QString& item) {
    const QUrl url(item, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The local file an item names, or empty.
QString localFileOf(const QString& item) {
    // Only a file: URL or an absolute path names a file; a relative path gives empty and is
    // refused, which is why a second start runs absoluteItems first.
    if (item.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        return QUrl(item).toLocalFile();
    }
    return QDir::isAbsolutePath(item) ? item : QString();
}

} // namespace

HandedItems sortHandedItems(const QStringList& items,
                            const std::function<bool(const QString&)>& isReadableFile) {
    HandedItems sorted;
    for (const QString& given : items) {
        const QString item = given.trimmed();
        if (item.isEmpty()) {
            continue;
        }
        if (isWebAddress(item)) {
            sorted.videoAddresses << item;
            continue;
        }
        const QString file = localFileOf(item);
        // Needs an existing regular file, not a folder, and a set isReadableFile that accepts it;
        // with no test set, every file is refused.
        if (!file.isEmpty() && QFileInfo(file).isFile() && isReadableFile && isReadableFile(file)) {
            sorted.mediaFiles << QDir::cleanPath(file);
            continue;
        }
        sorted.refused << item;
    }
    return sorted;
}

QStringList itemsOfText(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak, Qt::SkipEmptyParts);
}

// Qt and X11 options that take their value as the next argument, so that argument must be skipped
// as well.
QStringList commandLineItems(int argc, const char* const* argv) {
    static const QStringList takesValue{QStringLiteral("platform"),
                                        QStringLiteral("platformpluginpath"),
                                        QStringLiteral("platformtheme"),
                                        QStringLiteral("plugin"),
                                        QStringLiteral("qwindowgeometry"),
                                        QStringLiteral("qwindowtitle"),
                                        QStringLiteral("qwindowicon"),
                                        QStringLiteral("style"),
                                        QStringLiteral("stylesheet"),
                                        QStringLiteral("session"),
                                        QStringLiteral("display"),
                                        QStringLiteral("geometry"),
                                        QStringLiteral("title"),
                                        QStringLiteral("name"),
                                        QStringLiteral("fn"),
                                        QStringLiteral("font"),
                                        QStringLiteral("bg"),
                                        QStringLiteral("background"),
                                        QStringLiteral("fg"),
                                        QStringLiteral("foreground"),
                                        QStringLiteral("btn"),
                                        QStringLiteral("button"),
                                        QStringLiteral("visual"),
                                        QStringLiteral("ncols"),
                                        QStringLiteral("cmap"),
                                        QStringLiteral("im"),
                                        QStringLiteral("inputstyle")};
    QStringList items;
    // argv[0] is the program itself. Any argument starting with "-" is dropped, and a value-taking
    // option without "=" drops the next one too: "-style fusion a.mp4" gives only "a.mp4", while
    // "-style=fusion" drops only itself.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!arg.startsWith(QLatin1Char('-'))) {
            items << arg;
            continue;
        }
        QString option = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        if (!option.contains(QLatin1Char('=')) && takesValue.contains(option)) {
            ++i;
        }
    }
    return items;
}

QStringList absoluteItems(const QStringList& items, const QString& workingFolder) {
    QStringList out;
    for (const QString& item : items) {
        // Only relative, scheme-less items are tried; one that is not an existing file in
        // workingFolder passes through unchanged.
        if (!item.isEmpty() && !isWebAddress(item) && QDir::isRelativePath(item) &&
            !item.contains(QLatin1String("://"))) {
            const QString file = QDir(workingFolder).absoluteFilePath(item);
            if (QFileInfo(file).isFile()) {
                out << QDir::cleanPath(file);
                continue;
            }
        }
        out << item;
    }
    return out;
}

QString handoverSocketPath(const QString& runtimeFolder, const QString& dataFolder) {
    // The folder is cleaned before hashing, so "/data/" and "/data" share a socket; the first 12
    // hex digits of its SHA-1 give each data folder its own socket name.
    const QByteArray key =
        QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    return QDir(runtimeFolder)
        .filePath(QStringLiteral("clipharbor-%1.socket").arg(QString::fromLatin1(key)));
}

HandoverServer::HandoverServer(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

HandoverServer::~HandoverServer() {
    if (server_ != nullptr) {
        server_->close(); // removes the socket file
    }
}

bool HandoverServer::listen() {
    // Qt makes an owner-only socket beside and renames it into place, which
    // would replace a live program's: ask the file first. A running program
    // answers on it, a killed one's does not.
    if (QFileInfo::exists(socketPath_)) {
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            error_ = QStringLiteral("Another Clipharbor window answers on %1").arg(socketPath_);
            return false;
        }
        QLocalServer::removeServer(socketPath_);
    }
    server_ = std::make_unique<QLocalServer>();
    // Made with owner-only permissions, besides lying in the user's own
    // runtime folder.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        error_ = server_->errorString();
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &HandoverServer::takeConnection);
    return true;
}

void HandoverServer::takeConnection() {
    // Drains every pending connection. Each socket deletes itself once disconnected and gets its
    // own buffer, shared with its read handler, so partial reads add up across readyRead calls.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Gives up early: past kMaxMessageBytes, or as soon as the bytes received stop
            // matching kHeader, the socket is aborted. A buffer shorter than the header passes
            // while it still agrees with the header's start.
            if (buffer->size() > kMaxMessageBytes ||
                !kHeader.startsWith(buffer->left(kHeader.size()))) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf("\n\n");
            if (end < 0) {
                return;
            }
            QList<QByteArray> lines = buffer->left(end).split('\n');
            // Each line between the header and the blank line is one item; a header followed
            // straight by the blank line gives an empty list, which is still emitted.
            if (lines.isEmpty() || lines.takeFirst() != kHeader) {
                socket->abort();
                return;
            }
            QStringList items;
            for (const QByteArray& line : lines) {
                items << QString::fromUtf8(line);
            }
            // The answer is written and flushed before the signal, so the second start gets its
            // reply before itemsHandedOver's receivers run.
            buffer->clear();
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            emit itemsHandedOver(items);
        });
    }
}

bool handOverToRunningProgram(const QString& socketPath, const QStringList& items, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    QByteArray message = kHeader + '\n';
    for (const QString& item : items) {
        // A line break inside an item would split it.
        QString line = item;
        line.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Items that are blank after the replacement are left out, because an empty line would end
        // the message early.
        if (!line.trimmed().isEmpty()) {
            message += line.toUtf8() + '\n';
        }
    }
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    QByteArray answer;
    // Reads until at least kAnswer's length has arrived; a timed-out wait stops the loop, and the
    // check below then fails unless the reply is already complete.
    while (answer.size() < kAnswer.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) {
            break;
        }
        answer += socket.readAll();
    }
    return answer.startsWith(kAnswer);
}

void GetVideoQueue::setSteps(std::function<bool()> busy,
                             std::function<void(const QString&)> start) {
    busy_ = std::move(busy);
    start_ = std::move(start);
    pump();
}

void GetVideoQueue::add(const QStringList& addresses) {
    pending_.insert(pending_.end(), addresses.begin(), addresses.end());
    pump();
}

// The loop stops once busy_ reports a running resolution, leaving the rest for resolutionEnded.
// pumping_ is set around the loop, so a nested call returns at once instead of starting a second
// address in the middle of the loop.
void GetVideoQueue::pump() {
    // start_ may end its resolution at once (an address it cannot fetch) and
    // report that back here: the loop below takes the next one then.
    if (pumping_ || !busy_ || !start_) {
        return;
    }
    pumping_ = true;
    while (!pending_.empty() && !busy_()) {
        const QString address = pending_.front();
        pending_.pop_front();
        start_(address);
    }
    pumping_ = false;
}

} // namespace shell
