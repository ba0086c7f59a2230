#pragma once

// The ".part" a download is written into before it is proven whole, and the
// ".part.info" beside it: the address, the length first announced and the
// ETag or Last-Modified, so a resume after a restart asks with If-Range and
// knows the whole length, and a ".part" left by a killed program can be found
// again by its address. A stream save marks its ".part.info" as a stream. A
// file fetched over several connections keeps its ranges' progress in a
// ".part.ranges" (ranged_fetch.h).

#include "retrieval/core/http_client.h"
#include "retrieval/core/stream_transfer.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace retrieval {

inline const QString kPartSuffix = QStringLiteral(".part");

// What lies beside a ".part": enough to continue it honestly.
struct PartInfo {
    QString url;
    qint64 totalBytes = -1; // the length first announced, -1 when none
    QByteArray validator;   // the first response's strong ETag or Last-Modified
    // Set when the ".part" holds a stream save, which starts over instead.
    std::optional<StreamTransfer::Format> stream = std::nullopt;
    // The first response's Content-Disposition, which may name the file.
    QByteArray disposition = QByteArray();
};
QString partInfoPath(const QString& partPath);
QString partRangesPath(const QString& partPath);
bool readPartInfo(const QString& partPath, PartInfo& info);
// Returns false with error set (naming the file and the reason).
bool writePartInfo(const QString& partPath, const PartInfo& info, QString& error);

// Any directory entry at path, a dangling link included: a name no download
// may take.
bool entryExists(const QString& path);
// The bytes a ".part" holds; a link counts as empty.
qint64 partSize(const QString& part);
// Makes an empty ".part" (emptying one that holds bytes), so a folder that
// cannot be written fails before anything is fetched. Returns false with error
// set (naming the file and the reason).
bool makeEmptyPart(const QString& part, QString& error);
// Removes a ".part", its ".part.info" and its ".part.ranges"; nothing for an
// empty path.
void removePart(const QString& part);
// A ".part" in folder (ending with the separator) whose ".part.info" names
// url and which owned does not claim; empty when there is none.
QString findOrphanPart(const QString& folder, const QString& url,
                       const std::function<bool(const QString& part)>& owned);

// A ".part" that a request writes, with its ".part.info" written beside it
// whenever the body starts from the beginning (the first response).
class PartFileSink final : public FileSink {
public:
    PartFileSink(const QString& path, QString url);
    bool open(const HttpBodyStart& start, QString& error) override;

private:
    QString url_;
};

} // namespace retrieval
