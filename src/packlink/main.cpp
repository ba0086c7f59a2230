#include "packlink_window.h"

#include "address_settings.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(packlink::kTitle);
    packlink::TForm1 window(platform::AddressSettings{}.CodecPageAddress);
    window.show();
    return app.exec();
}
