#pragma once

// The version block of a program file: the VS_VERSIONINFO layout of Windows
// version resources (a root holding the fixed file info, a StringFileInfo with
// one string table per translation, and VarFileInfo\Translation listing the
// translations). Windows keeps it as a resource; on Linux the same bytes sit in
// the ELF section VersionSectionName. The writer is constexpr so a program can
// carry the block it builds at compile time; it is header-only because packlink
// links nothing of the main program.
//
// Layout of every node, all fields little-endian and each node starting on a
// 4-byte boundary of the block:
//   u16 length (the node with its children), u16 value length (bytes for
//   binary values, UTF-16 units with the terminator for text), u16 type
//   (0 binary, 1 text), the key in UTF-16 with its terminator, padding to 4,
//   the value, padding to 4, the children.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char VersionSectionName[] = ".versioninfo";

struct VersionString {
    std::string_view key;
    std::string_view value;
};

struct VersionFields {
    std::uint16_t language = 0x0409;
    std::uint16_t codePage = 0x04E4;
    // Four parts of the fixed file info (major, minor, patch, build).
    std::array<std::uint16_t, 4> fileVersion{};
    // The strings of the one string table; ASCII text.
    std::array<VersionString, 5> strings{};
};

namespace version_block_detail {

class Writer {
public:
    constexpr std::size_t size() const { return bytes_.size(); }
    constexpr const std::vector<unsigned char>& bytes() const { return bytes_; }

    constexpr void u16(std::uint16_t v) {
        bytes_.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes_.push_back(static_cast<unsigned char>(v >> 8));
    }
    constexpr void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    // ASCII text as UTF-16 with its terminator.
    constexpr void text(std::string_view s) {
        for (char c : s) {
            u16(static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
        }
        u16(0);
    }
    constexpr void align() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    // Starts a node: writes its header and key; returns where it begins so
    // that close() can write its length.
    constexpr std::size_t open(std::string_view key, std::uint16_t valueLength,
                               std::uint16_t type) {
        align();
        const std::size_t at = bytes_.size();
        u16(0);
        u16(valueLength);
        u16(type);
        text(key);
        align();
        return at;
    }
    constexpr void close(std::size_t at) {
        const std::size_t length = bytes_.size() - at;
        bytes_[at] = static_cast<unsigned char>(length & 0xFF);
        bytes_[at + 1] = static_cast<unsigned char>(length >> 8);
    }

private:
    std::vector<unsigned char> bytes_;
};

constexpr char hexDigit(unsigned v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

} // namespace version_block_detail

// The whole block for these fields: fixed file info, one string table keyed by the
// translation, and the translation list with that one entry.
constexpr std::vector<unsigned char> buildVersionBlock(const VersionFields& fields) {
    using version_block_detail::hexDigit;
    version_block_detail::Writer w;
    constexpr std::uint16_t FixedInfoBytes = 52;
    const std::size_t root = w.open("VS_VERSION_INFO", FixedInfoBytes, 0);
    const std::uint32_t ms = (std::uint32_t{fields.fileVersion[0]} << 16) | fields.fileVersion[1];
    const std::uint32_t ls = (std::uint32_t{fields.fileVersion[2]} << 16) | fields.fileVersion[3];
    w.u32(0xFEEF04BD); // signature
    w.u32(0x00010000); // structure version
    w.u32(ms);         // file version
    w.u32(ls);
    w.u32(ms); // product version
    w.u32(ls);
    w.u32(0x3F); // flags mask
    w.u32(0);    // flags
    w.u32(0);    // OS: unknown
    w.u32(1);    // type: application
    w.u32(0);    // subtype
    w.u32(0);    // date
    w.u32(0);

    const std::size_t stringInfo = w.open("StringFileInfo", 0, 1);
    char key[9] = {};
    const std::uint32_t translation = (std::uint32_t{fields.language} << 16) | fields.codePage;
    for (int i = 0; i < 8; ++i) {
        key[i] = hexDigit((translation >> (28 - 4 * i)) & 0xF);
    }
    const std::size_t table = w.open(std::string_view(key, 8), 0, 1);
    for (const VersionString& s : fields.strings) {
        if (s.key.empty()) {
            continue;
        }
        const std::size_t node = w.open(s.key, static_cast<std::uint16_t>(s.value.size() + 1), 1);
        w.text(s.value);
        w.close(node);
    }
    w.close(table);
    w.close(stringInfo);

    const std::size_t varInfo = w.open("VarFileInfo", 0, 1);
    const std::size_t var = w.open("Translation", 4, 0);
    w.u16(fields.language);
    w.u16(fields.codePage);
    w.close(var);
    w.close(varInfo);
    w.close(root);
    return w.bytes();
}

} // namespace platform
