#pragma once

// The application's help on Qt Help. Start-up names the help file as it always
// has ("OstraHelp.chm" in AppDir); the compiled help beside it carries the same
// name with the ".qch" extension. Context numbers are identifiers in that file.
// A missing file drops every request silently; the window that shows the help
// belongs to the user interface and is reached through HelpViewer.

#include "platform/application_help.h"

namespace platform {

class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    // Shows the table of contents of the help file (an existing file).
    virtual void showContents(const QString& helpFile) = 0;
    // Shows the topic with this identifier.
    virtual void showTopic(const QString& helpFile, const QString& identifier) = 0;
    // Closes every help window it has opened.
    virtual void closeAll() = 0;
};

class HelpService final : public ApplicationHelp {
public:
    explicit HelpService(HelpViewer& viewer) : viewer_(viewer) {}

    // The compiled help that the help file stands for: same folder and name,
    // extension ".qch".
    QString compiledHelpFile() const;

    void showContents() override;
    void showTopic(int contextId) override;
    void closeWindows() override;

private:
    HelpViewer& viewer_;
};

} // namespace platform
