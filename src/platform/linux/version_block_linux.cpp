// The version block of an ELF program file: the contents of its section named
// VersionSectionName. Only the ELF header, the section table, the section-name
// table and that section are read, never the whole file; every offset and size
// is checked against the file before it is used.

#include "platform/version.h"
#include "platform/version_block.h"

#include <QFile>

namespace platform {

namespace {

// The block's root length is 16 bits, so a larger section cannot be a block.
constexpr quint64 MaxBlockBytes = 0x10000;
constexpr quint64 MaxNameTableBytes = 1 << 20;
constexpr quint32 SectionWithoutBytes = 8; // SHT_NOBITS

class ElfFields {
public:
    ElfFields(QByteArray bytes, bool bigEndian) : bytes_(std::move(bytes)), big_(bigEndian) {}
    quint64 value(quint64 at, int width) const {
        quint64 v = 0;
        for (int i = 0; i < width; ++i) {
            const int index = big_ ? i : width - 1 - i;
            v = (v << 8) | static_cast<unsigned char>(bytes_[static_cast<qsizetype>(at) + index]);
        }
        return v;
    }

private:
    QByteArray bytes_;
    bool big_;
};

std::optional<QByteArray> readAt(QFile& file, quint64 offset, quint64 size) {
    if (offset > static_cast<quint64>(file.size()) ||
        size > static_cast<quint64>(file.size()) - offset || !file.seek(offset)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(static_cast<qint64>(size));
    if (static_cast<quint64>(bytes.size()) != size) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> readVersionBlock(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray ident = file.read(64);
    if (ident.size() < 52 || !ident.startsWith("\x7f"
                                               "ELF")) {
        return std::nullopt;
    }
    const bool wide = ident[4] == 2;
    const bool big = ident[5] == 2;
    if ((ident[4] != 1 && !wide) || (ident[5] != 1 && !big) || (wide && ident.size() < 64)) {
        return std::nullopt;
    }
    const ElfFields header(ident, big);
    const int word = wide ? 8 : 4;
    const quint64 tableAt = header.value(wide ? 0x28 : 0x20, word);
    const quint64 entryBytes = header.value(wide ? 0x3A : 0x2E, 2);
    const quint64 count = header.value(wide ? 0x3C : 0x30, 2);
    const quint64 namesIndex = header.value(wide ? 0x3E : 0x32, 2);
    const quint64 minEntryBytes = wide ? 64 : 40;
    if (tableAt == 0 || count == 0 || entryBytes < minEntryBytes || namesIndex >= count) {
        return std::nullopt;
    }
    const std::optional<QByteArray> tableBytes = readAt(file, tableAt, entryBytes * count);
    if (!tableBytes) {
        return std::nullopt;
    }
    const ElfFields table(*tableBytes, big);
    struct Section {
        quint64 name, type, offset, size;
    };
    const auto section = [&](quint64 index) {
        const quint64 at = index * entryBytes;
        return Section{table.value(at, 4), table.value(at + 4, 4),
                       table.value(at + (wide ? 0x18 : 0x10), word),
                       table.value(at + (wide ? 0x20 : 0x14), word)};
    };

    const Section names = section(namesIndex);
    if (names.size > MaxNameTableBytes) {
        return std::nullopt;
    }
    const std::optional<QByteArray> nameTable = readAt(file, names.offset, names.size);
    if (!nameTable) {
        return std::nullopt;
    }
    const QByteArray wanted = QByteArray(VersionSectionName) + '\0';
    for (quint64 i = 0; i < count; ++i) {
        const Section s = section(i);
        if (s.name >= static_cast<quint64>(nameTable->size()) ||
            nameTable->mid(static_cast<qsizetype>(s.name), wanted.size()) != wanted) {
            continue;
        }
        if (s.type == SectionWithoutBytes || s.size == 0 || s.size > MaxBlockBytes) {
            return std::nullopt;
        }
        return readAt(file, s.offset, s.size);
    }
    return std::nullopt;
}

} // namespace platform
