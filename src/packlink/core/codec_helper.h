#pragma once

// The whole behaviour of the codec helper, free of widgets: ask first, then
// open the codec page, then end. The window only forwards its events here.

#include <QString>
#include <functional>

namespace packlink {

struct CodecHelperServices {
    // Shows a modal message and returns once the user has closed it.
    std::function<void(const QString& caption, const QString& text)> showMessage;
    // Hands an address to the desktop's opener; the result is not looked at.
    std::function<void(const QString& address)> openAddress;
    // Ends the program (closes the main window).
    std::function<void()> closeWindow;
};

inline const QString kTitle = QStringLiteral("Download codecs");
inline const QString kPrompt = QStringLiteral("Please download and install all-in-one codec pack:");

class CodecHelper {
public:
    CodecHelper(QString codecPageAddress, CodecHelperServices services);

    // Window creation, before it is shown: the prompt, then the codec page.
    void start();
    // First activation: the window has been seen; end the program.
    void windowSeen();
    // A click on "Download" while the window is still there.
    void openCodecPage();

private:
    QString codecPageAddress_;
    CodecHelperServices services_;
};

} // namespace packlink
