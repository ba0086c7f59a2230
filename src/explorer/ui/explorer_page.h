#pragma once

#include <QWidget>

class QButtonGroup;
class QPushButton;
class QToolButton;

namespace explorer {

class ShellListView;

// The "Explorer" page: the file view of the video folder and a strip with the
// five view buttons and "<- Back". Every control is a child with the control's
// name as objectName and a public member of the same name.
class ExplorerPage : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerPage(QWidget* parent = nullptr);

    // Points the file view at the folder (an empty folder shows the drives).
    // A folder that does not exist leaves the view on the folder it showed and
    // is reported through shellListPathNotFound.
    void setShellListPath(const QString& folder);

    void LargeIconsButtonClick();
    void SmallIconsButtonClick();
    void IconListButtonClick();
    void DetailsButtonClick();
    // Thumbnails come with the thumbnail provider; until then the button only
    // toggles like the others.
    void TumbnailsButtonClick();

    ShellListView* ShellList = nullptr;
    QWidget* mxContainer34 = nullptr;
    QToolButton* LargeIconsButton = nullptr;
    QToolButton* SmallIconsButton = nullptr;
    QToolButton* IconListButton = nullptr;
    QToolButton* DetailsButton = nullptr;
    QToolButton* TumbnailsButton = nullptr;
    QPushButton* mxTPButton8 = nullptr;

signals:
    void shellListPathNotFound(const QString& folder);

private:
    QButtonGroup* viewButtons_ = nullptr;
};

} // namespace explorer
