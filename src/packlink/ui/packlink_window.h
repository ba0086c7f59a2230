#pragma once

#include "codec_helper.h"

#include <QWidget>
#include <memory>

class QIcon;
class QLabel;

namespace packlink {

// The program's own icon, for its windows and message box.
QIcon programIcon();

// The brief window of the codec helper. It closes itself the first time it
// becomes active, which ends the program.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(const QString& codecPageAddress, QWidget* parent = nullptr);
    // For tests: the opener and message box stand-ins.
    TForm1(const QString& codecPageAddress, CodecHelperServices services,
           QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();

    std::unique_ptr<CodecHelper> helper_;
    bool activated_ = false;
};

} // namespace packlink
