#pragma once

// The application's help file. Start-up names it; the help requests (table of
// contents, topics by context number) use it without naming a file themselves.

#include <QString>

namespace platform {

class ApplicationHelp {
public:
    void setHelpFile(const QString& path) { helpFile_ = path; }
    const QString& helpFile() const { return helpFile_; }

private:
    QString helpFile_;
};

} // namespace platform
