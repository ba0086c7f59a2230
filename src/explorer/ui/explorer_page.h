#pragma once

#include "explorer/core/explorer_controller.h"
#include "platform/view_attachment.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace explorer {

class ShellListView;

// The "Explorer" page: the file view of the video folder and a strip with the
// five view buttons and "<- Back". Every control is a child with the control's
// name as objectName and a public member of the same name. The page works
// with the explorer's controller, which outlives it, and answers it as its
// view while it exists: its questions and dialogs are window-modal.
class ExplorerPage : public QWidget, private ExplorerView {
    Q_OBJECT
public:
    explicit ExplorerPage(ExplorerController& controller, QWidget* parent = nullptr);
    ~ExplorerPage() override;

    ExplorerController& controller() { return controller_; }
    ExplorerView& view() { return *this; }

    // Points the file view at the folder (an empty folder shows the drives).
    // A folder that does not exist leaves the view on the folder it showed and
    // is reported through shellListPathNotFound.
    void setShellListPath(const QString& folder);

    void LargeIconsButtonClick();
    void SmallIconsButtonClick();
    void IconListButtonClick();
    void DetailsButtonClick();
    void TumbnailsButtonClick();

    QLabel* FolderPath = nullptr; // the shown folder, shortened in the middle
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
    // "<- Back": the window shows the page before.
    void backRequested();

private:
    // ExplorerView
    void showFolder(const QString& folder) override;
    ReplaceAnswer askReplace(const QString& targetPath) override;
    void showOperationErrors(const QStringList& errors) override;
    void showProperties(const FileProperties& properties) override;

    ExplorerController& controller_;
    // Off the controller, which outlives the page, as the page goes.
    platform::ViewAttachment<ExplorerController, ExplorerView> view_{controller_, this};
    QButtonGroup* viewButtons_ = nullptr;
};

} // namespace explorer
