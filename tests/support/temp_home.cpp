/*
 * Sets HOME, XDG_CONFIG_HOME and XDG_DATA_HOME to a fresh temporary folder in the constructor and
 * restores each in the destructor, unsetting any that was unset before. unwritableFolder builds on
 * path() to give a folder that tests cannot write into.
 */
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace chtest {

TempHome::TempHome() {
    // Whether a variable was set is recorded apart from its value, because qgetenv gives an empty
    // array both for an unset variable and for an empty one.
    hadHome_ = qEnvironmentVariableIsSet("HOME");
    hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    oldHome_ = qgetenv("HOME");
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    hadData_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    EXPECT_TRUE(dir_.isValid());
    // Only .config is created here. dataHome() is just a path, so .local/share exists only once
    // something makes it.
    QDir(dir_.path()).mkpath(".config");
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
}

TempHome::~TempHome() {
    if (hadHome_)
        qputenv("HOME", oldHome_);
    else
        qunsetenv("HOME");
    if (hadConfig_)
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (hadData_)
        qputenv("XDG_DATA_HOME", oldData_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TempHome::home() const {
    return dir_.path();
}
QString TempHome::configHome() const {
    return dir_.path() + "/.config";
}
QString TempHome::dataHome() const {
    return dir_.path() + "/.local/share";
}
QString TempHome::path(const QString& relative) const {
    return dir_.path() + "/" + relative;
}

QString unwritableFolder(const TempHome& home) {
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        return QStringLiteral("/sys");
    }
#endif
    const QString folder = home.path(QStringLiteral("read-only"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    return folder;
}

} // namespace chtest
