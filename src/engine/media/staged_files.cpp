#include "staged_files.h"

#include "ffmpeg_util.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace media {

namespace {

// The longest file name the file systems in use take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kRandomDigits = 16;
const std::string kStagedMark = ".part";

// The first `bytes` bytes of a UTF-8 text, not cutting a character in two.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        --bytes;
    }
    return text.substr(0, bytes);
}

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

#if defined(__unix__)
// True when some living process holds the file's lock.
bool heldByAnother(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return true; // cannot look: leave it
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
#else
bool heldByAnother(const std::filesystem::path& path) {
    // A file another process writes cannot be removed here anyway.
    (void)path;
    return false;
}
#endif

} // namespace

std::string stagedNameFor(const std::filesystem::path& target) {
    std::random_device rd;
    std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(gen()));
    // Hidden, unique, and still ending in the chosen extension (some muxers look at it).
    const std::u8string stemText = target.stem().u8string();
    const std::u8string extensionText = target.extension().u8string();
    const std::string stem(stemText.begin(), stemText.end());
    const std::string extension(extensionText.begin(), extensionText.end());
    const std::string tail = "." + std::string(suffix) + kStagedMark + extension;
    // The random part keeps it unique, so a long stem is shortened to leave room:
    // any name the file system takes for the file must work for its temporary too.
    const std::size_t room = kMaxNameBytes > tail.size() + 1 ? kMaxNameBytes - tail.size() - 1 : 0;
    return "." + utf8Prefix(stem, room) + tail;
}

bool isStagedName(const std::string& name) {
    if (name.size() < 1 + 1 + kRandomDigits + kStagedMark.size() || name[0] != '.') {
        return false;
    }
    // ".part" then the extension: either nothing or "." and no further dot.
    std::size_t mark = name.rfind(kStagedMark);
    while (mark != std::string::npos) {
        const std::string extension = name.substr(mark + kStagedMark.size());
        const bool extensionFits =
            extension.empty() ||
            (extension[0] == '.' && extension.find('.', 1) == std::string::npos);
        if (extensionFits && mark >= 1 + kRandomDigits + 1) {
            const std::size_t digits = mark - kRandomDigits;
            bool hex = name[digits - 1] == '.';
            for (std::size_t i = digits; hex && i < mark; ++i) {
                hex = isLowerHex(name[i]);
            }
            return hex;
        }
        if (mark == 0) {
            break;
        }
        mark = name.rfind(kStagedMark, mark - 1);
    }
    return false;
}

StagedFileHold::StagedFileHold(const std::filesystem::path& path) {
#if defined(__unix__)
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_EX | LOCK_NB);
    }
#else
    (void)path;
#endif
}

StagedFileHold::~StagedFileHold() {
#if defined(__unix__)
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

int removeLeftoverStaged(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(detail::toFsPath(folder), ec);
    if (ec) {
        return 0;
    }
    for (const std::filesystem::directory_entry& entry : it) {
        const std::u8string nameText = entry.path().filename().u8string();
        const std::string name(nameText.begin(), nameText.end());
        std::error_code statError;
        // symlink_status: a link of that name is not a staged file, whatever it points at.
        if (!isStagedName(name) ||
            !std::filesystem::is_regular_file(entry.symlink_status(statError)) || statError ||
            heldByAnother(entry.path())) {
            continue;
        }
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) {
            ++removed;
        }
    }
    return removed;
}

bool commitStaged(const std::string& stagedPath, const std::string& outputPath,
                  std::string& error) {
    std::error_code ec;
    std::filesystem::rename(detail::toFsPath(stagedPath), detail::toFsPath(outputPath), ec);
    if (ec) {
        error = "Cannot write " + outputPath + ": " + ec.message();
        discardStaged(stagedPath);
        return false;
    }
    return true;
}

void discardStaged(const std::string& stagedPath) {
    std::error_code ec;
    std::filesystem::remove(detail::toFsPath(stagedPath), ec);
}

} // namespace media
