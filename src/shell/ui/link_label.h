#pragma once

// A label that acts as a link: hand cursor, clicked on a left-button release
// over it.

#include <QLabel>

namespace shell {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace shell
