#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace chtest {

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME (where the trash lives) at a
// fresh temporary folder for the life of the object, so tests never touch the
// user's files or settings.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString home() const;                        // the temporary HOME, no trailing separator
    QString configHome() const;                  // XDG_CONFIG_HOME inside it
    QString dataHome() const;                    // XDG_DATA_HOME inside it
    QString path(const QString& relative) const; // home() + "/" + relative

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
    QByteArray oldData_;
    bool hadHome_ = false;
    bool hadConfig_ = false;
    bool hadData_ = false;
};

// An existing folder in which no file can be made. Permission bits stop no one
// with root rights, so for root it is /sys, where the kernel lets no one make
// files; for anyone else a folder without write permission inside `home`.
QString unwritableFolder(const TempHome& home);

} // namespace chtest
