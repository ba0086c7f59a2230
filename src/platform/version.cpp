#include "platform/version.h"

#include <QStringList>

namespace platform {

namespace {

constexpr int NodeHeaderBytes = 6;

int u16At(const QByteArray& data, qsizetype at) {
    return static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8);
}

qsizetype align4(qsizetype at) {
    return (at + 3) & ~qsizetype{3};
}

// One node of the block, its parts as offsets into the block.
struct Node {
    QString key;
    qsizetype valueAt = 0;
    qsizetype valueBytes = 0;
    int valueLength = 0;
    bool text = false;
    qsizetype childrenAt = 0;
    qsizetype end = 0;
};

// The node at `at`, which must lie within [at, limit); nothing when its
// lengths point outside or its key has no terminator.
std::optional<Node> nodeAt(const QByteArray& block, qsizetype at, qsizetype limit) {
    if (at + NodeHeaderBytes > limit) {
        return std::nullopt;
    }
    const qsizetype length = u16At(block, at);
    if (length < NodeHeaderBytes || at + length > limit) {
        return std::nullopt;
    }
    Node node;
    node.end = at + length;
    node.valueLength = u16At(block, at + 2);
    node.text = u16At(block, at + 4) == 1;
    qsizetype p = at + NodeHeaderBytes;
    for (;; p += 2) {
        if (p + 2 > node.end) {
            return std::nullopt;
        }
        const int unit = u16At(block, p);
        if (unit == 0) {
            break;
        }
        node.key.append(QChar(static_cast<char16_t>(unit)));
    }
    node.valueAt = std::min(align4(p + 2), node.end);
    const qsizetype wanted = node.text ? qsizetype{node.valueLength} * 2 : node.valueLength;
    node.valueBytes = std::min(wanted, node.end - node.valueAt);
    node.childrenAt = std::min(align4(node.valueAt + node.valueBytes), node.end);
    return node;
}

std::optional<Node> childNamed(const QByteArray& block, const Node& parent, const QString& key) {
    qsizetype at = parent.childrenAt;
    while (at < parent.end) {
        const std::optional<Node> child = nodeAt(block, at, parent.end);
        if (!child) {
            return std::nullopt;
        }
        if (child->key.compare(key, Qt::CaseInsensitive) == 0) {
            return child;
        }
        at = align4(child->end);
    }
    return std::nullopt;
}

QString hex4(int value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::optional<VersionValue> queryVersionValue(const QByteArray& block, const QString& subBlock) {
    std::optional<Node> node = nodeAt(block, 0, block.size());
    if (!node) {
        return std::nullopt;
    }
    QString path = subBlock;
    if (path.startsWith(QLatin1Char('\\'))) {
        path.remove(0, 1);
    }
    if (!path.isEmpty()) {
        for (const QString& key : path.split(QLatin1Char('\\'))) {
            node = childNamed(block, *node, key);
            if (!node) {
                return std::nullopt;
            }
        }
    }
    return VersionValue{block.mid(node->valueAt, node->valueBytes), node->valueLength, node->text};
}

QString ReadFileVersion(const QString& path) {
    const QString none = QStringLiteral("0.0.0.0");
    const std::optional<QByteArray> block = readVersionBlock(path);
    if (!block) {
        return none;
    }
    QString key;
    const std::optional<VersionValue> translation =
        queryVersionValue(*block, QStringLiteral("\\VarFileInfo\\Translation"));
    if (translation && translation->bytes.size() >= 4) {
        key = hex4(u16At(translation->bytes, 0)) + hex4(u16At(translation->bytes, 2));
    }
    const std::optional<VersionValue> version = queryVersionValue(
        *block, QStringLiteral("\\StringFileInfo\\") + key + QStringLiteral("\\FileVersion"));
    if (!version || !version->text || version->length <= 1) {
        return none;
    }
    QString text;
    for (qsizetype p = 0; p + 2 <= version->bytes.size(); p += 2) {
        const int unit = u16At(version->bytes, p);
        if (unit == 0) {
            break;
        }
        text.append(QChar(static_cast<char16_t>(unit)));
    }
    return text;
}

} // namespace platform
