#pragma once

#include "conversion/core/conversion_controller.h"
#include "conversion/ui/output_bar.h"
#include "platform/view_attachment.h"

#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVideoWidget;

namespace conversion {
class MarkedSlider;
}

namespace conversion {

// The "Video Converter" page: the conversion list, the preview with its clip
// facts, the output settings bar with its seven format panels (OutputBar), and
// the status strip. Every control is a child with the control's name as
// objectName and a public member of the same name (the output bar's through
// OutputBarControls). The handlers read the controls and call the
// ConversionController, which answers through ConverterView.
class ConverterPage : public QWidget, public OutputBarControls, private ConverterView {
    Q_OBJECT
public:
    explicit ConverterPage(ConversionController& controller, QWidget* parent = nullptr);
    ~ConverterPage() override;

    // Shows the settings panel of the format chosen in ComboBox1 and hides the
    // others; no value changes. Runs on every change of ComboBox1.
    void ComboBox1Change();
    // "Use WMV9": the WMV 8 list is usable exactly when unchecked, the WMV 9
    // list exactly when checked. Runs on every change of the check box.
    void chkusewmv9Click();

    // The list's buttons and the selection handler (a click, or the selection
    // moved by the user's keys).
    void mxTPButton11Click();
    void mxTPButton12Click();
    void mxMSButton2Click();
    void mxMSButton3Click();
    void ListView1Click();
    // The conversion button: starts a run, or cancels the one going on.
    void mxImageButton3Click();
    // The preview bar.
    void mxTPButton13Click();
    void TrackBar2Change();
    // "Set start" (I), "Set end" (O) and "Clear": the previewed clip's part.
    void SetStartButtonClick();
    void SetEndButtonClick();
    void ClearMarksButtonClick();

    // The output bar's fields as the run reads them.
    FormatSettings formatSettings() const;

    // Heading and work area.
    QLabel* mxTaskPaneLabel4 = nullptr;
    QWidget* mxContainer6 = nullptr;
    QWidget* mxContainer13 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QWidget* mxContainer14 = nullptr;
    QPushButton* mxTPButton11 = nullptr;
    QPushButton* mxTPButton12 = nullptr;
    QToolButton* mxMSButton2 = nullptr;
    QToolButton* mxMSButton3 = nullptr;
    QWidget* mxContainer15 = nullptr;
    QVideoWidget* VideoEdit1 = nullptr; // the preview's picture
    QWidget* mxContainer17 = nullptr;
    QSlider* TrackBar2 = nullptr;
    QPushButton* mxTPButton13 = nullptr;
    QPushButton* SetStartButton = nullptr;   // "Set start", key I
    QPushButton* SetEndButton = nullptr;     // "Set end", key O
    QPushButton* ClearMarksButton = nullptr; // "Clear"
    QLabel* PreviewTime = nullptr;           // "position / length"
    QLabel* JamPathLabel1 = nullptr;         // a widgets::PathLabel
    QLabel* Label4 = nullptr;
    QLabel* Label43 = nullptr;
    QLabel* Label44 = nullptr;
    QLabel* Label45 = nullptr;

    // Output settings bar: its format controls come from OutputBarControls.
    QLabel* mxTaskPaneLabel2 = nullptr;
    QWidget* mxContainer2 = nullptr;
    QToolButton* mxImageButton3 = nullptr;
    QRadioButton* JoinIntoOneButton = nullptr; // "Join into one file", the default
    QRadioButton* EachClipButton = nullptr;    // "Each clip to its own file"

    // Status strip.
    QWidget* mxContainer19 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QPushButton* OpenOutputButton = nullptr; // "Open file", once a run made one
    QPushButton* ShowOutputButton = nullptr; // "Show in folder"
    QPushButton* mxTPButton17 = nullptr;
    QPushButton* mxTPButton19 = nullptr;

signals:
    // "<- Back" and "Next ->": the window shows the page before or after.
    void backRequested();
    void nextRequested();

private:
    // ConverterView
    void insertRow(int index, const ConversionRow& row) override;
    void removeRow(int index) override;
    void updateRow(int index, const ConversionRow& row) override;
    void selectRow(int index) override;
    int selectedRow() const override;
    void setListEditable(bool editable) override;
    void showClipFacts(const ClipFacts& facts) override;
    void setSliderMaximum(int seconds) override;
    void setSliderPosition(int seconds) override;
    int sliderPosition() const override;
    int sliderMaximum() const override;
    void setPlayCaption(const QString& caption) override;
    void showPreviewTime(const QString& text) override;
    void showMarks(std::optional<double> startSec, std::optional<double> endSec) override;
    void fillFormatLists(const FormatLists& lists) override;
    void showFieldUse(const OutputFieldUse& use) override;
    void setStatus(const QString& text) override;
    void setProgress(int position, int maximum) override;
    void setRunning(bool running) override;
    void offerOutput(const QString& path) override;
    QStringList askOpenFiles(const QString& folder, const QString& filter) override;
    std::optional<QString> askSaveFile(const QString& folder, const QString& filter,
                                       const QString& defaultExtension,
                                       const QString& proposedName) override;

    // Asks which fields the chosen format reads; the answer (showFieldUse)
    // disables the others and shows there the value the format writes.
    void askFieldUse();
    // Keeps the bar's format and values for the next start.
    void rememberOutputBar();

    void bindHandlers();
    void buildWorkArea();
    void buildOutputBar();
    void buildStatusStrip();

    ConversionController& controller_;
    MarkedSlider* markedSlider_ = nullptr; // TrackBar2, which draws the marks
    // Off the controller, which outlives the page, as the page goes.
    std::optional<platform::ViewAttachment<ConversionController, ConverterView>> view_;
    std::optional<OutputBar> outputBar_; // made with the page's layout
    // The list's selection moved by the program (a new row, a move, a delete):
    // that loads nothing by itself.
    bool programSelects_ = false;
    // The row the user's own selection change loaded; the click that made it
    // current does not load it twice.
    QTreeWidgetItem* loadedByMove_ = nullptr;
};

} // namespace conversion
