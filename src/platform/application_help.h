#pragma once

// The application's help file. Start-up names it; the help requests (table of
// contents, topics by context number) use it without naming a file themselves.
// A missing help file is tolerated silently: the requests then show nothing.

#include <QString>

namespace platform {

class ApplicationHelp {
public:
    virtual ~ApplicationHelp() = default;

    void setHelpFile(const QString& path) { helpFile_ = path; }
    const QString& helpFile() const { return helpFile_; }

    // Shows the help file's table of contents.
    virtual void showContents() {}
    // Shows the topic with this context number (223 support, 1502 conversion list).
    virtual void showTopic(int contextId) { static_cast<void>(contextId); }
    // Closes every help window opened so far (the program is ending).
    virtual void closeWindows() {}

private:
    QString helpFile_;
};

} // namespace platform
