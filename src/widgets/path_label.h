#pragma once

// A label for a path: where the whole path does not fit, it is shortened in
// the middle, so the file (or folder) name at its end stays in view. text(),
// the tooltip and the accessible name keep the whole path.

#include <QLabel>

namespace widgets {

class PathLabel : public QLabel {
public:
    explicit PathLabel(QWidget* parent = nullptr);

    // The path as it is drawn at the label's present width.
    QString shownText() const;

    // Any width will do: a long path never widens the page.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace widgets
