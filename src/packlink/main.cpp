#include "packlink_window.h"

#include "platform/address_settings.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(packlink::kTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("packlink"));
    // Also for the message box that comes before the window.
    QApplication::setWindowIcon(packlink::programIcon());
    packlink::TForm1 window(platform::AddressSettings{}.CodecPageAddress);
    window.show();
    return app.exec();
}
