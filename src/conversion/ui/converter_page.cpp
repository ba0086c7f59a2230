/*
 * Builds the converter page (a clip list with its buttons on the left, a video preview with a
 * marked position slider on the right, the output bar and a status strip) and forwards each user
 * action to ConversionController. The controller drives the page back through the view methods
 * here: row edits, clip facts, slider, marks, status, progress and the two file dialogs. Two
 * fields are shared by the list handlers: programSelects_ stops selection changes made by the
 * program from loading a clip, and loadedByMove_ ties a user's selection change to the click that
 * follows it. The constructor builds the widgets and restores the stored output bar before any
 * handler is bound, so the restore reaches no page handler. It then binds the handlers, creates
 * the view and shows the current format's panel.
 */
#include "converter_page.h"

#include "widgets/accessible_label.h"
#include "widgets/page_building.h"
#include "widgets/path_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace conversion {

namespace {

// Help topic of the conversion list and its buttons; read by the help request.
constexpr int kConversionListHelpContext = 1502;

// Fixed sizes of the page's strips and buttons in pixels; the progress bar reuses the left part's
// width so it lines up with the list above it.
constexpr int kLeftPartWidthPx = 507;
constexpr int kListStripHeightPx = 33;
constexpr int kPreviewBarHeightPx = 153;
constexpr int kOutputBarHeightPx = 123;
constexpr int kConvertPanelWidthPx = 328;
constexpr int kStatusStripHeightPx = 60;
constexpr int kPageButtonWidthPx = 89;
constexpr int kPageButtonHeightPx = 33;
// Each text serves as both the visible caption and the accessible name or description of its
// widget.
const QString kPreviewedFile = QStringLiteral("Previewed file");
const QString kConversionProgress = QStringLiteral("Conversion progress");

using widgets::named;
using widgets::standardIcon;

// Creates a named label whose accessible description doubles as its caption text. The callers pass
// that description on to widgets::setAccessibleCaption.
QLabel* valueLabel(QWidget* parent, const char* name, const QString& description) {
    auto* label = named<QLabel>(parent, name);
    label->setAccessibleDescription(description);
    return label;
}

// "Name (*.a)|*.a|Other|*.b;*.c" as the file dialog's filters. "*.*" means every
// file, as it does on the desktop the filters come from.
QStringList dialogFilters(const QString& pairs) {
    // The input alternates name, pattern, name, pattern. For "Video (*.avi)|*.avi|All|*.*" the
    // parts are four; the first name ends in ')' and is kept as it is, and the second becomes "All
    // (*)".
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    // Stepping by two with i + 1 < size drops a trailing name that has no pattern after it, so
    // "A|*.a|B" gives one filter.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Semicolons become spaces before "*.*" is rewritten, so "*.a;*.*" turns into "*.a *".
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        const QString& name = parts[i];
        // A name that already ends with its own pattern list is used unchanged, so its patterns
        // are not added a second time. Otherwise "Audio" with "*.wav;*.mp3" becomes "Audio (*.wav
        // *.mp3)".
        filters << (name.endsWith(QLatin1Char(')'))
                        ? name
                        : name + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

// A click on the slider's track goes to the clicked place, not a page further.
class ClickToPositionStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Naming the left button for absolute setting makes a left click on the groove move the
        // handle straight to the pointer instead of paging. Every other hint keeps the base
        // style's answer.
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Shared by buildOutputBar and setRunning, so the button's accessible name and tooltip match its
// state.
const QString kConvertCaption = QStringLiteral("Convert");
const QString kCancelCaption = QStringLiteral("Cancel conversion");

} // namespace

// The preview's slider (whole seconds) with the clip's start and end marks
// drawn on its groove: a green and a red tick.
class MarkedSlider : public QSlider {
public:
    using QSlider::QSlider;

    // Stores the marks, rebuilds the accessible description so a screen reader can announce them,
    // and asks for a repaint so the ticks move. A nullopt mark is neither described nor drawn.
    void setMarks(std::optional<double> startSec, std::optional<double> endSec) {
        startSec_ = startSec;
        endSec_ = endSec;
        QStringList said;
        if (startSec_) {
            said << QStringLiteral("start at %1").arg(clockText(*startSec_));
        }
        if (endSec_) {
            said << QStringLiteral("end at %1").arg(clockText(*endSec_));
        }
        setAccessibleDescription(said.isEmpty()
                                     ? QStringLiteral("No start or end marked")
                                     : QStringLiteral("Marks: ") + said.join(QStringLiteral(", ")));
        update();
    }
    // The marks as the page last showed them; they are not checked against the slider's range
    // here.
    std::optional<double> startSec() const { return startSec_; }
    std::optional<double> endSec() const { return endSec_; }

    // Where a mark at `seconds` is drawn, in the slider's coordinates.
    int markX(double seconds) const {
        // The groove and handle rectangles come from the slider's current style, so the ticks
        // follow the same geometry as the handle.
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // The handle's centre travels over the groove minus one handle width. The floor of 1 keeps
        // the span positive on a very narrow slider.
        const int span = std::max(1, groove.width() - handle.width());
        // Fractions of a second count: the scale is in milliseconds.
        const int x = QStyle::sliderPositionFromValue(
            0, std::max(1, maximum() * 1000),
            int(std::lround(std::clamp(seconds, 0.0, double(std::max(1, maximum()))) * 1000.0)),
            span);
        // Adding half the handle width puts the tick under the handle's centre when the handle
        // stands at that second.
        return groove.left() + handle.width() / 2 + x;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base slider paints first so the ticks lie on top of its groove and handle.
        QSlider::paintEvent(event);
        // Without marks nothing more is painted, so the slider looks like a plain QSlider.
        if (!startSec_ && !endSec_) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto tick = [&](double seconds, const QColor& color) {
            const int x = markX(seconds);
            // A 3 px wide bar centred on x, across the slider's full height.
            painter.fillRect(QRect(x - 1, 0, 3, height()), color);
        };
        if (startSec_) {
            tick(*startSec_, QColor(0, 160, 0));
        }
        if (endSec_) {
            tick(*endSec_, QColor(200, 0, 0));
        }
    }

private:
    // Empty means that end of the clip is unmarked.
    std::optional<double> startSec_, endSec_;
};

ConverterPage::ConverterPage(ConversionController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    // Object names like this one are kept so the widgets can be found by name.
    setObjectName(QStringLiteral("mxTaskPanePageConverter"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(2);

    mxTaskPaneLabel4 = named<QLabel>(this, "mxTaskPaneLabel4");
    mxTaskPaneLabel4->setText(QStringLiteral("Video:"));
    page->addWidget(mxTaskPaneLabel4);

    // Builds the list and the preview, and sets mxContainer6, which the page then adds with
    // stretch 1 so it takes the spare height.
    buildWorkArea();
    page->addWidget(mxContainer6, 1);

    mxTaskPaneLabel2 = named<QLabel>(this, "mxTaskPaneLabel2");
    mxTaskPaneLabel2->setText(QStringLiteral("Output File:"));
    page->addWidget(mxTaskPaneLabel2);

    // Builds the output bar and sets mxContainer2; outputBar_ must exist before the stored
    // settings are restored into it.
    buildOutputBar();
    page->addWidget(mxContainer2);
    // The bar as the user left it at the last run of the program.
    if (const std::optional<StoredOutputBar> stored = controller_.storedOutputBar()) {
        // Runs before bindHandlers, so any change signals from restoring the fields reach neither
        // rememberOutputBar nor askFieldUse.
        outputBar_->restore(*stored);
    }

    buildStatusStrip();
    page->addWidget(mxContainer19);

    // Handlers are bound after every widget exists, because the connections use the widget
    // pointers directly.
    bindHandlers();
    // The page hands itself to the view as its ConverterView side; from here on the controller can
    // call back into the page.
    view_.emplace(controller_, static_cast<ConverterView*>(this));
    // Preview frames from the controller are drawn in VideoEdit1.
    controller_.setPreviewVideoSink(VideoEdit1->videoSink());
    // The page opens showing the panel of the format chosen at design time.
    ComboBox1Change();
}

ConverterPage::~ConverterPage() {
    // The sink belongs to VideoEdit1, which goes with the page, so the controller is told to drop
    // it first.
    controller_.setPreviewVideoSink(nullptr);
}

void ConverterPage::bindHandlers() {
    // Selecting another format swaps the visible panel and asks again which fields are used.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(); });
    connect(chkusewmv9, &QCheckBox::toggled, this, [this] { chkusewmv9Click(); });
    // What the chosen format reads can hang on these choices too.
    for (QComboBox* choice : {NxComboBox1, NxComboBox2, cbowmv, cbowmv9, cboquality}) {
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { askFieldUse(); });
    }
    connect(chksameassource, &QCheckBox::toggled, this, [this] { askFieldUse(); });
    // Any edit in the output bar is stored through the controller, so the bar can be restored the
    // next time the page is built.
    outputBar_->watchChanges(this, [this] { rememberOutputBar(); });
    // Handlers that open a dialog run after the press has returned, so a press
    // through the accessibility interface never waits on the dialog.
    connect(mxTPButton11, &QPushButton::clicked, this, &ConverterPage::mxTPButton11Click,
            Qt::QueuedConnection);
    connect(mxImageButton3, &QToolButton::clicked, this, &ConverterPage::mxImageButton3Click,
            Qt::QueuedConnection);
    connect(mxTPButton13, &QPushButton::clicked, this, &ConverterPage::mxTPButton13Click,
            Qt::QueuedConnection);
    connect(mxTPButton12, &QPushButton::clicked, this, &ConverterPage::mxTPButton12Click);
    connect(mxMSButton2, &QToolButton::clicked, this, &ConverterPage::mxMSButton2Click);
    connect(mxMSButton3, &QToolButton::clicked, this, &ConverterPage::mxMSButton3Click);
    // The selection moved by the user (keys, or a press on another row) loads
    // its row as a click does; the click that follows the press loads nothing
    // more. A click on the row already current loads it again.
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
        if (programSelects_ || selected.isEmpty()) {
            return;
        }
        // Remembers the row just loaded so the itemClicked from the same press can be recognised
        // and ignored.
        loadedByMove_ = selected.front();
        ListView1Click();
    });
    connect(ListView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // This is the click belonging to the press that already loaded the row: consume the marker
        // and load nothing.
        if (item == loadedByMove_) {
            loadedByMove_ = nullptr;
            return;
        }
        // A click with no matching selection change, such as a second click on the current row,
        // loads the row again.
        ListView1Click();
    });
    connect(OpenOutputButton, &QPushButton::clicked, this,
            [this] { controller_.openOutputFile(); });
    connect(ShowOutputButton, &QPushButton::clicked, this,
            [this] { controller_.showOutputFolder(); });
    // The slider is in whole seconds, and its value goes to the controller's seek as it is.
    connect(TrackBar2, &QSlider::valueChanged, this, &ConverterPage::TrackBar2Change);
    // A refused mark opens a message box: after the press has returned.
    connect(SetStartButton, &QPushButton::clicked, this, &ConverterPage::SetStartButtonClick,
            Qt::QueuedConnection);
    connect(SetEndButton, &QPushButton::clicked, this, &ConverterPage::SetEndButtonClick,
            Qt::QueuedConnection);
    connect(ClearMarksButton, &QPushButton::clicked, this, &ConverterPage::ClearMarksButtonClick);
    // Back and Next are passed on as page signals; the page does not handle them itself.
    connect(mxTPButton17, &QPushButton::clicked, this, &ConverterPage::backRequested);
    connect(mxTPButton19, &QPushButton::clicked, this, &ConverterPage::nextRequested);
}

void ConverterPage::buildWorkArea() {
    mxContainer6 = named<QWidget>(this, "mxContainer6");
    auto* row = new QHBoxLayout(mxContainer6);
    row->setContentsMargins(0, 0, 0, 0);

    // Left: the conversion list and its buttons.
    mxContainer13 = named<QWidget>(mxContainer6, "mxContainer13");
    // Fixed width keeps the list from stretching; the preview on the right takes the remaining
    // width.
    mxContainer13->setFixedWidth(kLeftPartWidthPx);
    auto* left = new QVBoxLayout(mxContainer13);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    ListView1 = named<QTreeWidget>(mxContainer13, "ListView1");
    // Four columns: path, start, end and part, filled from ConversionRow by insertRow and
    // updateRow. The fourth column takes the rest of the width.
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({QStringLiteral("file"), QStringLiteral("Start"),
                                QStringLiteral("End"), QStringLiteral("Part")});
    ListView1->setColumnWidth(0, 250);
    ListView1->setColumnWidth(1, 50);
    ListView1->setColumnWidth(2, 50);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    // Rows are read-only; edits go through the controller and come back through updateRow.
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Single selection matches selectedRow, which reads only the first selected item.
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->header()->setSectionsMovable(false);
    ListView1->setToolTip(QStringLiteral("Video files from selected chapter"));
    ListView1->setAccessibleName(QStringLiteral("Conversion list"));
    ListView1->setAccessibleDescription(QStringLiteral("Conversion list"));
    left->addWidget(ListView1, 1);

    mxContainer14 = named<QWidget>(mxContainer13, "mxContainer14");
    mxContainer14->setFixedHeight(kListStripHeightPx);
    auto* strip = new QHBoxLayout(mxContainer14);
    strip->setContentsMargins(2, 4, 2, 4);
    mxTPButton11 = named<QPushButton>(mxContainer14, "mxTPButton11");
    mxTPButton11->setText(QStringLiteral("Add video file(s)"));
    mxTPButton11->setIcon(standardIcon(QStyle::SP_FileDialogNewFolder));
    mxTPButton12 = named<QPushButton>(mxContainer14, "mxTPButton12");
    mxTPButton12->setText(QStringLiteral("Delete"));
    mxTPButton12->setIcon(standardIcon(QStyle::SP_TrashIcon));
    mxMSButton2 = named<QToolButton>(mxContainer14, "mxMSButton2");
    mxMSButton2->setArrowType(Qt::UpArrow);
    mxMSButton2->setAccessibleName(QStringLiteral("Move up"));
    mxMSButton2->setToolTip(mxMSButton2->accessibleName());
    mxMSButton3 = named<QToolButton>(mxContainer14, "mxMSButton3");
    mxMSButton3->setArrowType(Qt::DownArrow);
    mxMSButton3->setAccessibleName(QStringLiteral("Move down"));
    mxMSButton3->setToolTip(mxMSButton3->accessibleName());
    // All five widgets share one help topic.
    for (QWidget* w : {static_cast<QWidget*>(ListView1), static_cast<QWidget*>(mxTPButton11),
                       static_cast<QWidget*>(mxTPButton12), static_cast<QWidget*>(mxMSButton2),
                       static_cast<QWidget*>(mxMSButton3)}) {
        w->setProperty("helpContext", kConversionListHelpContext);
    }
    strip->addWidget(mxTPButton11);
    strip->addWidget(mxTPButton12);
    strip->addWidget(mxMSButton2);
    strip->addWidget(mxMSButton3);
    strip->addStretch(1);
    left->addWidget(mxContainer14);
    row->addWidget(mxContainer13);

    // Right: the preview and its bar.
    mxContainer15 = named<QWidget>(mxContainer6, "mxContainer15");
    auto* right = new QVBoxLayout(mxContainer15);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);

    VideoEdit1 = named<QVideoWidget>(mxContainer15, "VideoEdit1");
    // With the black Window colour, the preview area shows black while no frame is drawn.
    VideoEdit1->setAutoFillBackground(true);
    QPalette black = VideoEdit1->palette();
    black.setColor(QPalette::Window, Qt::black);
    VideoEdit1->setPalette(black);
    VideoEdit1->setAccessibleName(QStringLiteral("Preview"));
    right->addWidget(VideoEdit1, 1);

    mxContainer17 = named<QWidget>(mxContainer15, "mxContainer17");
    mxContainer17->setFixedHeight(kPreviewBarHeightPx);
    auto* bar = new QVBoxLayout(mxContainer17);
    bar->setContentsMargins(4, 2, 4, 2);

    // markedSlider_ and TrackBar2 point at the same widget: TrackBar2 for slider calls,
    // markedSlider_ for the marks.
    markedSlider_ = named<MarkedSlider>(mxContainer17, "TrackBar2");
    TrackBar2 = markedSlider_;
    TrackBar2->setOrientation(Qt::Horizontal);
    // Range 0..10 stands until setSliderMaximum gives the clip's length in seconds.
    TrackBar2->setRange(0, 10); // until a clip is loaded
    TrackBar2->setSingleStep(1);
    TrackBar2->setPageStep(2);
    TrackBar2->setAccessibleName(QStringLiteral("Position"));
    // Called with no marks so the slider's accessible description reads "No start or end marked"
    // from the start.
    markedSlider_->setMarks(std::nullopt, std::nullopt);
    auto* clickStyle = new ClickToPositionStyle();
    // QWidget::setStyle does not take ownership of the style, so parenting it to the slider makes
    // it go away with the slider.
    clickStyle->setParent(TrackBar2);
    TrackBar2->setStyle(clickStyle);
    bar->addWidget(TrackBar2);

    auto* playRow = new QHBoxLayout;
    mxTPButton13 = named<QPushButton>(mxContainer17, "mxTPButton13");
    mxTPButton13->setText(QStringLiteral("Play"));
    PreviewTime = valueLabel(mxContainer17, "PreviewTime", QStringLiteral("Preview time"));
    widgets::setAccessibleCaption(PreviewTime, PreviewTime->accessibleDescription());
    // Long paths keep their file name: shortened in the middle, never widening the page.
    JamPathLabel1 = named<widgets::PathLabel>(mxContainer17, "JamPathLabel1");
    widgets::setAccessibleCaption(JamPathLabel1, kPreviewedFile);
    JamPathLabel1->setAccessibleDescription(kPreviewedFile);
    // The clip's part, at the place the preview stands.
    SetStartButton = named<QPushButton>(mxContainer17, "SetStartButton");
    SetStartButton->setText(QStringLiteral("Set start"));
    SetStartButton->setShortcut(QKeySequence(Qt::Key_I));
    SetStartButton->setToolTip(QStringLiteral("The clip starts here (I)"));
    SetEndButton = named<QPushButton>(mxContainer17, "SetEndButton");
    SetEndButton->setText(QStringLiteral("Set end"));
    SetEndButton->setShortcut(QKeySequence(Qt::Key_O));
    SetEndButton->setToolTip(QStringLiteral("The clip ends here (O)"));
    ClearMarksButton = named<QPushButton>(mxContainer17, "ClearMarksButton");
    ClearMarksButton->setText(QStringLiteral("Clear"));
    ClearMarksButton->setToolTip(QStringLiteral("The whole clip again"));
    ClearMarksButton->setAccessibleName(QStringLiteral("Clear"));
    playRow->addWidget(mxTPButton13);
    playRow->addWidget(SetStartButton);
    playRow->addWidget(SetEndButton);
    playRow->addWidget(ClearMarksButton);
    playRow->addWidget(PreviewTime);
    playRow->addWidget(JamPathLabel1, 1);
    bar->addLayout(playRow);

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    Label4 = valueLabel(mxContainer17, "Label4", QStringLiteral("Duration"));
    Label43 = valueLabel(mxContainer17, "Label43", QStringLiteral("Width"));
    Label44 = valueLabel(mxContainer17, "Label44", QStringLiteral("Height"));
    Label45 = valueLabel(mxContainer17, "Label45", QStringLiteral("FPS"));
    for (QLabel* fact : {Label4, Label43, Label44, Label45}) {
        // "-" is shown until showClipFacts gives the clip's values.
        fact->setText(QStringLiteral("-"));
        widgets::setAccessibleCaption(fact, fact->accessibleDescription());
    }
    const std::array<std::pair<const char*, QLabel*>, 4> rows{
        {{"Duration:", Label4}, {"Width:", Label43}, {"Height:", Label44}, {"FPS:", Label45}}};
    for (int i = 0; i < int(rows.size()); ++i) {
        auto* caption = new QLabel(QString::fromLatin1(rows[i].first), mxContainer17);
        // Caption labels get names derived from their value labels, for example "Label4Caption".
        caption->setObjectName(rows[i].second->objectName() + QStringLiteral("Caption"));
        facts->addWidget(caption, i, 0);
        facts->addWidget(rows[i].second, i, 1);
    }
    facts->setColumnStretch(1, 1);
    bar->addLayout(facts);
    bar->addStretch(1);
    right->addWidget(mxContainer17);
    row->addWidget(mxContainer15, 1);
}

void ConverterPage::buildOutputBar() {
    mxContainer2 = named<QWidget>(this, "mxContainer2");
    // The output bar has a fixed height; the work area above takes the page's spare height.
    mxContainer2->setFixedHeight(kOutputBarHeightPx);
    auto* row = new QHBoxLayout(mxContainer2);
    row->setContentsMargins(4, 4, 4, 4);

    auto* common = new QGridLayout;
    common->setVerticalSpacing(3);
    // outputBar_ builds the common fields into this grid and makes the panel host that is added
    // next to it.
    outputBar_.emplace(*this, mxContainer2, common);
    row->addLayout(common);
    row->addWidget(outputBar_->panelHost(), 0, Qt::AlignTop);
    row->addStretch(1);

    auto* convertPanel = named<QWidget>(mxContainer2, "convertPanel");
    convertPanel->setFixedWidth(kConvertPanelWidthPx);
    auto* convertLayout = new QHBoxLayout(convertPanel);
    auto* modes = new QVBoxLayout;
    JoinIntoOneButton = named<QRadioButton>(convertPanel, "JoinIntoOneButton");
    JoinIntoOneButton->setText(QStringLiteral("Join into one file"));
    // Joining is the default mode; mxImageButton3Click reads EachClipButton to choose the mode.
    JoinIntoOneButton->setChecked(true);
    EachClipButton = named<QRadioButton>(convertPanel, "EachClipButton");
    EachClipButton->setText(QStringLiteral("Each clip to its own file"));
    modes->addStretch(1);
    modes->addWidget(JoinIntoOneButton);
    modes->addWidget(EachClipButton);
    modes->addStretch(1);
    convertLayout->addLayout(modes);
    mxImageButton3 = named<QToolButton>(convertPanel, "mxImageButton3");
    // The Convert button shows only its icon until setRunning changes it, so it needs its
    // accessible name and tooltip.
    mxImageButton3->setFixedSize(137, 73);
    mxImageButton3->setIcon(standardIcon(QStyle::SP_MediaSeekForward));
    mxImageButton3->setIconSize(QSize(48, 48));
    mxImageButton3->setAccessibleName(kConvertCaption);
    mxImageButton3->setToolTip(kConvertCaption);
    convertLayout->addWidget(mxImageButton3, 0, Qt::AlignCenter);
    row->addWidget(convertPanel);
}

void ConverterPage::buildStatusStrip() {
    mxContainer19 = named<QWidget>(this, "mxContainer19");
    mxContainer19->setFixedHeight(kStatusStripHeightPx);
    auto* row = new QHBoxLayout(mxContainer19);
    row->setContentsMargins(4, 4, 4, 4);

    auto* progress = new QVBoxLayout;
    Label2 = valueLabel(mxContainer19, "Label2", QStringLiteral("Conversion status"));
    Label2->setText(QStringLiteral("-"));
    widgets::setAccessibleCaption(Label2, Label2->accessibleDescription());
    ProgressBar2 = named<QProgressBar>(mxContainer19, "ProgressBar2");
    ProgressBar2->setFixedWidth(kLeftPartWidthPx);
    // A 0..100 range until the first setProgress replaces it with the run's maximum.
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    ProgressBar2->setAccessibleName(kConversionProgress);
    progress->addWidget(Label2);
    progress->addWidget(ProgressBar2);
    row->addLayout(progress);
    // What a finished run offers; hidden until there is a file.
    OpenOutputButton = named<QPushButton>(mxContainer19, "OpenOutputButton");
    OpenOutputButton->setText(QStringLiteral("Open file"));
    ShowOutputButton = named<QPushButton>(mxContainer19, "ShowOutputButton");
    ShowOutputButton->setText(QStringLiteral("Show in folder"));
    for (QPushButton* offer : {OpenOutputButton, ShowOutputButton}) {
        // Hidden until offerOutput receives a non-empty path.
        offer->hide();
        row->addWidget(offer, 0, Qt::AlignBottom);
    }
    row->addStretch(1);

    mxTPButton17 = named<QPushButton>(mxContainer19, "mxTPButton17");
    mxTPButton17->setText(QStringLiteral("<- Back"));
    mxTPButton17->setIcon(standardIcon(QStyle::SP_ArrowBack));
    mxTPButton17->setFixedSize(kPageButtonWidthPx, kPageButtonHeightPx);
    mxTPButton19 = named<QPushButton>(mxContainer19, "mxTPButton19");
    mxTPButton19->setText(QStringLiteral("Next ->"));
    mxTPButton19->setIcon(standardIcon(QStyle::SP_ArrowForward));
    // Right-to-left puts the picture on the button's right side.
    mxTPButton19->setLayoutDirection(Qt::RightToLeft);
    mxTPButton19->setFixedSize(kPageButtonWidthPx, kPageButtonHeightPx);
    row->addWidget(mxTPButton17);
    row->addWidget(mxTPButton19);
}

void ConverterPage::ComboBox1Change() {
    // Shows the panel for the format at this index; the constructor calls this directly too, so
    // the panel shows before any change signal.
    outputBar_->showPanelOf(ComboBox1->currentIndex());
    askFieldUse();
}

void ConverterPage::chkusewmv9Click() {
    const bool useWmv9 = chkusewmv9->isChecked();
    // Exactly one of the two WMV lists is enabled, matching the check box.
    cbowmv->setEnabled(!useWmv9);
    cbowmv9->setEnabled(useWmv9);
    askFieldUse();
}

void ConverterPage::askFieldUse() {
    // Sends the typed settings, so the controller can judge which fields the chosen format and
    // choices use.
    controller_.askFieldUse(outputBar_->typedSettings());
}

void ConverterPage::mxTPButton11Click() {
    controller_.addClips();
}

void ConverterPage::mxTPButton12Click() {
    controller_.deleteClips();
}

void ConverterPage::mxMSButton2Click() {
    controller_.moveClipUp();
}

void ConverterPage::mxMSButton3Click() {
    controller_.moveClipDown();
}

void ConverterPage::ListView1Click() {
    controller_.selectClip();
}

void ConverterPage::mxImageButton3Click() {
    rememberOutputBar(); // a field still being typed in has not said it is done
    // The same button starts and cancels, so the controller decides which from its own state; the
    // settings and mode are read at this moment.
    controller_.toggleConversion(formatSettings(), EachClipButton->isChecked()
                                                       ? OutputMode::EachClip
                                                       : OutputMode::JoinIntoOne);
}

void ConverterPage::rememberOutputBar() {
    // outputBar_->stored() is what the constructor later passes to restore.
    controller_.rememberOutputBar(outputBar_->stored());
}

void ConverterPage::mxTPButton13Click() {
    controller_.playOrStopPreview();
}

void ConverterPage::TrackBar2Change() {
    controller_.seek(TrackBar2->value());
}

void ConverterPage::SetStartButtonClick() {
    controller_.setClipStart();
}

void ConverterPage::SetEndButtonClick() {
    controller_.setClipEnd();
}

void ConverterPage::ClearMarksButtonClick() {
    controller_.clearClipMarks();
}

FormatSettings ConverterPage::formatSettings() const {
    // The bar's settings as FormatSettings; number fields are still text, which runSettings
    // checks.
    return outputBar_->settings();
}

void ConverterPage::insertRow(int index, const ConversionRow& row) {
    // The guard stays on while the row is inserted, so a selection change fired by the insertion
    // loads no clip. QScopedValueRollback puts back the earlier value on return.
    const QScopedValueRollback<bool> byProgram(programSelects_, true);
    ListView1->insertTopLevelItem(
        index, new QTreeWidgetItem(QStringList{row.path, row.start, row.end, row.part}));
}

void ConverterPage::removeRow(int index) {
    const QScopedValueRollback<bool> byProgram(programSelects_, true);
    QTreeWidgetItem* item = ListView1->takeTopLevelItem(index);
    // The marker is cleared before the item is deleted, so a new item created later at the same
    // address cannot match it in the itemClicked handler.
    if (item == loadedByMove_) {
        loadedByMove_ = nullptr;
    }
    delete item;
    // The list is left with nothing selected; programSelects_ is still true here, so this loads no
    // clip.
    ListView1->clearSelection();
}

void ConverterPage::updateRow(int index, const ConversionRow& row) {
    // An index out of range gives a null item and nothing changes.
    if (QTreeWidgetItem* item = ListView1->topLevelItem(index)) {
        // Same column order as insertRow.
        const QStringList texts{row.path, row.start, row.end, row.part};
        for (int column = 0; column < texts.size(); ++column) {
            item->setText(column, texts[column]);
        }
    }
}

void ConverterPage::selectRow(int index) {
    const QScopedValueRollback<bool> byProgram(programSelects_, true);
    if (QTreeWidgetItem* item = ListView1->topLevelItem(index)) {
        // Sets the current item and selects it under the guard, so showing the selection does not
        // reload the clip.
        ListView1->setCurrentItem(item);
        item->setSelected(true);
    }
}

int ConverterPage::selectedRow() const {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    // Returns -1 when no row is selected.
    return selected.isEmpty() ? -1 : ListView1->indexOfTopLevelItem(selected.front());
}

void ConverterPage::setListEditable(bool editable) {
    // The list itself stays enabled so it can still be browsed; only the buttons that change clips
    // or marks follow the flag.
    for (QWidget* w : {static_cast<QWidget*>(mxTPButton11), static_cast<QWidget*>(mxTPButton12),
                       static_cast<QWidget*>(mxMSButton2), static_cast<QWidget*>(mxMSButton3),
                       static_cast<QWidget*>(SetStartButton), static_cast<QWidget*>(SetEndButton),
                       static_cast<QWidget*>(ClearMarksButton)}) {
        w->setEnabled(editable);
    }
}

void ConverterPage::showClipFacts(const ClipFacts& facts) {
    Label4->setText(facts.duration);
    // The path label shortens long paths, so the full path is also set as the tooltip.
    JamPathLabel1->setText(facts.path);
    JamPathLabel1->setToolTip(facts.path);
    Label45->setText(facts.frameRate);
    Label43->setText(facts.width);
    Label44->setText(facts.height);
}

void ConverterPage::setSliderMaximum(int seconds) {
    // Seconds, the same unit as the slider's value and its marks.
    TrackBar2->setMaximum(seconds);
}

void ConverterPage::setSliderPosition(int seconds) {
    TrackBar2->setValue(seconds);
}

int ConverterPage::sliderPosition() const {
    return TrackBar2->value();
}

int ConverterPage::sliderMaximum() const {
    return TrackBar2->maximum();
}

void ConverterPage::showMarks(std::optional<double> startSec, std::optional<double> endSec) {
    // Repaints the ticks and updates the slider's accessible description.
    markedSlider_->setMarks(startSec, endSec);
}

void ConverterPage::setPlayCaption(const QString& caption) {
    mxTPButton13->setText(caption);
}

void ConverterPage::showPreviewTime(const QString& text) {
    PreviewTime->setText(text);
}

void ConverterPage::fillFormatLists(const FormatLists& lists) {
    outputBar_->fillLists(lists);
}

void ConverterPage::showFieldUse(const OutputFieldUse& use) {
    outputBar_->showFieldUse(use);
}

void ConverterPage::setStatus(const QString& text) {
    Label2->setText(text);
}

void ConverterPage::setProgress(int position, int maximum) {
    // A range of 0..0 would turn the bar into a busy indicator.
    ProgressBar2->setRange(0, std::max(1, maximum));
    ProgressBar2->setValue(position);
    // The name carries the numbers for screen readers: position 12 of 60 gives "Conversion
    // progress: 12 of 60 s".
    ProgressBar2->setAccessibleName(
        QStringLiteral("%1: %2 of %3 s").arg(kConversionProgress).arg(position).arg(maximum));
}

void ConverterPage::setRunning(bool running) {
    const QString& caption = running ? kCancelCaption : kConvertCaption;
    mxImageButton3->setIcon(
        standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaSeekForward));
    mxImageButton3->setText(caption);
    // While running, the caption shows under the stop icon; when idle the button shows its icon
    // alone.
    mxImageButton3->setToolButtonStyle(running ? Qt::ToolButtonTextUnderIcon
                                               : Qt::ToolButtonIconOnly);
    mxImageButton3->setAccessibleName(caption);
    mxImageButton3->setToolTip(caption);
}

void ConverterPage::offerOutput(const QString& path) {
    for (QPushButton* offer : {OpenOutputButton, ShowOutputButton}) {
        // An empty path hides both buttons; otherwise both show and the path appears in their
        // tooltip.
        offer->setVisible(!path.isEmpty());
        offer->setToolTip(path);
    }
}

QStringList ConverterPage::askOpenFiles(const QString& folder, const QString& filter) {
    QFileDialog OpenDialog1(this);
    OpenDialog1.setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1.setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1.setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1.setDirectory(folder);
    OpenDialog1.setNameFilters(dialogFilters(filter));
    // A cancelled dialog gives an empty list, the same as choosing nothing.
    if (OpenDialog1.exec() != QDialog::Accepted) {
        return {};
    }
    return OpenDialog1.selectedFiles();
}

std::optional<QString> ConverterPage::askSaveFile(const QString& folder, const QString& filter,
                                                  const QString& defaultExtension,
                                                  const QString& proposedName) {
    QFileDialog SaveDialog1(this);
    SaveDialog1.setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    // Choosing an existing file asks nothing: the user picked it on purpose.
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1.setDirectory(folder);
    SaveDialog1.setNameFilters(dialogFilters(filter));
    // The dialog adds this extension when the typed name has none.
    SaveDialog1.setDefaultSuffix(defaultExtension);
    // An empty proposed name leaves the name field as the dialog sets it.
    if (!proposedName.isEmpty()) {
        SaveDialog1.selectFile(proposedName);
    }
    // Cancelling or accepting with no file both give nullopt; otherwise the first selected path is
    // returned.
    if (SaveDialog1.exec() != QDialog::Accepted || SaveDialog1.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return SaveDialog1.selectedFiles().front();
}

} // namespace conversion
