#pragma once

// Mounts made by a fault test over one of its own folders, for faults that
// permission bits cannot make (the suite may run as root): a small tmpfs that
// fills up, and a read-only bind of a folder over itself. Making them needs
// the right to mount; where the machine refuses, mounted() is false and
// reason() says why, for the test to skip with. Each goes with its object.

#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace chtest {

class ScratchMount {
public:
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount() { release(); }

    // A tmpfs of `bytes` at folder (which must exist).
    static ScratchMount smallDisk(const QString& folder, qint64 bytes) {
        ScratchMount m(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m.check(::mount("tmpfs", m.where_.constData(), "tmpfs", 0, options.constData()),
                "mount a tmpfs");
        return m;
    }
    // The folder as it is, but read-only from now on. Files already open for
    // writing stay writable through their open handles; new files, renames
    // and removals there fail with "Read-only file system".
    static ScratchMount readOnly(const QString& folder) {
        ScratchMount m(folder);
        if (m.check(::mount(m.where_.constData(), m.where_.constData(), nullptr, MS_BIND, nullptr),
                    "bind a folder")) {
            m.check(::mount(nullptr, m.where_.constData(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                    "make a bind read-only");
        }
        return m;
    }
    ScratchMount(ScratchMount&& other) noexcept
        : where_(other.where_), mounted_(other.mounted_), reason_(other.reason_) {
        other.mounted_ = false;
    }

    bool mounted() const { return mounted_; }
    QString reason() const { return reason_; }
    // A tmpfs made larger in place: the files on it stay.
    bool grow(qint64 bytes) {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        return ::mount(nullptr, where_.constData(), nullptr, MS_REMOUNT, options.constData()) == 0;
    }
    // Unmounts now (lazily, so a handle still open does not keep it).
    void release() {
        if (mounted_) {
            ::umount2(where_.constData(), MNT_DETACH);
            mounted_ = false;
        }
    }

private:
    explicit ScratchMount(const QString& folder) : where_(folder.toLocal8Bit()) {}
    bool check(int result, const char* what) {
        if (result == 0) {
            mounted_ = true;
            return true;
        }
        reason_ = QStringLiteral("cannot %1 here (%2): the test needs the right to mount")
                      .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        release(); // a bind made before a failed remount goes again
        return false;
    }

    QByteArray where_;
    bool mounted_ = false;
    QString reason_;
};

} // namespace chtest
