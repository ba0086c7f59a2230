/*
 * Builds, reads, keeps and restores the output bar from one constexpr table, kBarControls, whose
 * entries hold pointers to members of OutputBarControls, PanelDefaults, FormatSettings and
 * OutputFieldUse. The constructor walks the table once for the common fields and once per entry of
 * kBarPanels, making widgets through makeControls, placing them through placeControls and storing
 * each widget and panel in the page's members and panels_. settings, typedSettings, stored,
 * restore, showFieldUse and watchChanges all walk the same table, so an entry added there is
 * built, read, kept and watched with no other change. typed_ holds the user's text while a format
 * fixes a field, and restoredLate_ holds AVI and WMV values until fillLists has filled those
 * lists.
 */
#include "conversion/ui/output_bar.h"

#include "conversion/core/format_table.h"
#include "widgets/page_building.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace conversion {

namespace {

// Every number edit and drop-down list gets this height, so rows line up from panel to panel.
constexpr int kFieldHeightPx = 21;
// The host and every format panel share this size; the panels all sit at the host's origin, one
// over the other, and showPanelOf decides which one is visible.
const QSize kFormatPanelSize(321, 97);

using widgets::named;

// A caption label for a field: the field's buddy, and the field's accessible
// name (combo boxes on some platforms are otherwise named by their value).
QLabel* captionFor(QWidget* parent, QWidget* field, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    // The label's objectName is the field's with "Caption" added, so txtWidth's label is
    // txtWidthCaption.
    label->setObjectName(field->objectName() + QStringLiteral("Caption"));
    label->setBuddy(field);
    field->setAccessibleName(caption);
    return label;
}

// Number edits hold free text; the run reads them as whole numbers when used.
QLineEdit* numberEdit(QWidget* parent, const char* name, int value) {
    auto* edit = named<QLineEdit>(parent, name);
    edit->setText(QString::number(value));
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setFixedHeight(kFieldHeightPx);
    return edit;
}

// A current index of -1 leaves the box with no entry chosen; the table's lists with no initial
// value (the AVI and WMV lists) keep that until fillLists sets one.
QComboBox* listBox(QWidget* parent, const char* name, const QStringList& items = {},
                   int current = -1) {
    auto* combo = named<QComboBox>(parent, name);
    combo->addItems(items);
    combo->setCurrentIndex(current);
    combo->setFixedHeight(kFieldHeightPx);
    return combo;
}

// All panels go to (0, 0) of the host at the same fixed size, so hiding all but one shows only
// that format's fields.
QWidget* formatPanel(QWidget* host, const char* name) {
    auto* panel = named<QWidget>(host, name);
    panel->setFixedSize(kFormatPanelSize);
    panel->move(0, 0);
    return panel;
}

// Column 1 stretches, so the fields take the spare width while captions in column 0 keep their
// size; columns 2 and 3 exist only for entries placed beside the one before.
QGridLayout* panelGrid(QWidget* panel) {
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    return grid;
}

// The kinds of control on the output bar.
enum class ControlKind {
    Number,   // a number edit beside its caption
    List,     // a drop-down list beside its caption
    Check,    // a check box carrying its caption, across the panel
    WideList, // a drop-down list across the panel; the caption only names it
};

// One control of the output bar: where it sits, what it says, what it starts
// with, and the member and setting it stands for.
struct BarControl {
    // Which panel the entry is made on; makeControls picks the entries by this, keeping their
    // table order.
    FormatPanel panel; // None: the common fields under "Save as:"
    ControlKind kind;
    const char* name; // objectName, the same as the member's name
    const char* caption;
    // A pointer into PanelDefaults; when null, makeControls passes -1 as the initial value.
    int PanelDefaults::*initial = nullptr; // a number's text or a list's index
    std::span<const char* const> items{};  // a list's fixed entries
    // Exactly one of edit, list and check is set, matching kind; stored, restore and watchChanges
    // test them in that order.
    QLineEdit* OutputBarControls::*edit = nullptr;
    QComboBox* OutputBarControls::*list = nullptr;
    QCheckBox* OutputBarControls::*check = nullptr;
    // The FormatSettings member that settings() fills from the control; an entry with none of
    // text, index and checked is not read there, as with cbowmv, which settings() reads by its
    // name instead.
    QString FormatSettings::*text = nullptr;
    int FormatSettings::*index = nullptr;
    bool FormatSettings::*checked = nullptr;
    // Set only on number entries: showFieldUse follows it to the entry's edit, so an entry with
    // use must also have edit.
    FieldUse OutputFieldUse::*use = nullptr; // set on the fields a format may fix
    bool besideLast = false;                 // in the row of the control before it, to its right
};

// Builds an entry with designated initializers; every member not named keeps its default, so a
// number without use is never disabled by showFieldUse.
constexpr BarControl number(FormatPanel panel, const char* name,
                            QLineEdit* OutputBarControls::*edit, const char* caption,
                            int PanelDefaults::*initial, QString FormatSettings::*text,
                            FieldUse OutputFieldUse::*use = nullptr) {
    return {.panel = panel,
            .kind = ControlKind::Number,
            .name = name,
            .caption = caption,
            .initial = initial,
            .edit = edit,
            .text = text,
            .use = use};
}

// A number edit to the right of the control before it.
constexpr BarControl numberBeside(FormatPanel panel, const char* name,
                                  QLineEdit* OutputBarControls::*edit, const char* caption,
                                  int PanelDefaults::*initial, QString FormatSettings::*text) {
    // Same as number but placed by placeControls in columns 2 and 3 of the previous control's row
    // instead of in a row of its own.
    BarControl control = number(panel, name, edit, caption, initial, text);
    control.besideLast = true;
    return control;
}

// Without initial the list starts with no entry chosen; without items it starts empty and is
// filled elsewhere.
constexpr BarControl list(FormatPanel panel, const char* name, QComboBox* OutputBarControls::*list,
                          const char* caption, int FormatSettings::*index,
                          int PanelDefaults::*initial = nullptr,
                          std::span<const char* const> items = {}) {
    return {.panel = panel,
            .kind = ControlKind::List,
            .name = name,
            .caption = caption,
            .initial = initial,
            .items = items,
            .list = list,
            .index = index};
}

// No initial and no items: the list starts empty with nothing chosen. placeControls gives it no
// caption label, so makeControls uses the caption only as its accessible name.
constexpr BarControl wideList(FormatPanel panel, const char* name,
                              QComboBox* OutputBarControls::*list, const char* accessibleName,
                              int FormatSettings::*index) {
    return {.panel = panel,
            .kind = ControlKind::WideList,
            .name = name,
            .caption = accessibleName,
            .list = list,
            .index = index};
}

// Check boxes have no initial value and start unchecked; fillLists checks the two AVI compressor
// boxes.
constexpr BarControl check(FormatPanel panel, const char* name,
                           QCheckBox* OutputBarControls::*check, const char* caption,
                           bool FormatSettings::*checked) {
    return {.panel = panel,
            .kind = ControlKind::Check,
            .name = name,
            .caption = caption,
            .check = check,
            .checked = checked};
}

// The index stored in FormatSettings is a position in these arrays: choosing "H263" on the 3GP
// panel gives threeGpVideoCodec 1.
constexpr const char* kThreeGpAudioCodecs[] = {"AAC", "AMR"};
constexpr const char* kThreeGpVideoCodecs[] = {"MPEG4", "H263"};
constexpr const char* kWavSampleSizes[] = {"8 bit", "16 bit"};
// In the order of media::VideoQuality.
constexpr const char* kVideoQualities[] = {"High", "Medium", "Small", "Bit rate"};

// The object name and the member, written once.
#define MEMBER(member) #member, &OutputBarControls::member

// The output bar in tab order, panel by panel; the initial values are the
// engine's defaults as PanelDefaults reads them.
constexpr BarControl kBarControls[] = {
    number(FormatPanel::None, MEMBER(txtWidth), "File Width", &PanelDefaults::widthPx,
           &FormatSettings::width, &OutputFieldUse::width),
    number(FormatPanel::None, MEMBER(txtHeight), "File Height", &PanelDefaults::heightPx,
           &FormatSettings::height, &OutputFieldUse::height),
    number(FormatPanel::None, MEMBER(txtFrameRate), "Frame Rate", &PanelDefaults::frameRate,
           &FormatSettings::frameRate, &OutputFieldUse::frameRate),

    // MPEG family (VCD, SVCD, DVD, MPEG 1 and 2).
    number(FormatPanel::Mpeg, MEMBER(NxNumberEdit6),
           "Audio bit rate:", &PanelDefaults::mpegAudioBitrate, &FormatSettings::mpegAudioBitrate,
           &OutputFieldUse::mpegAudioBitrate),
    number(FormatPanel::Mpeg, MEMBER(NxNumberEdit5),
           "Audio channels:", &PanelDefaults::mpegAudioChannels, &FormatSettings::mpegAudioChannels,
           &OutputFieldUse::mpegAudioChannels),
    number(FormatPanel::Mpeg, MEMBER(NxNumberEdit3),
           "Audio sample rate:", &PanelDefaults::mpegAudioSampleRateHz,
           &FormatSettings::mpegAudioSampleRate, &OutputFieldUse::mpegAudioSampleRate),
    number(FormatPanel::Mpeg, MEMBER(NxNumberEdit4),
           "Video bit rate:", &PanelDefaults::mpegVideoBitrate, &FormatSettings::mpegVideoBitrate,
           &OutputFieldUse::mpegVideoBitrate),

    // AVI: the compressor lists are filled when the window is activated.
    check(FormatPanel::Avi, MEMBER(chkvideocomp), "Use Video Compressor",
          &FormatSettings::useVideoCompressor),
    wideList(FormatPanel::Avi, MEMBER(cbovideocomp), "Video Compressor",
             &FormatSettings::videoCompressor),
    check(FormatPanel::Avi, MEMBER(chkaudiocomp), "Use Audio Compressor",
          &FormatSettings::useAudioCompressor),
    wideList(FormatPanel::Avi, MEMBER(cboaudiocomp), "Audio Compressor",
             &FormatSettings::audioCompressor),

    // WMV: the profile lists are filled when the window is activated; the WMV 8
    // profile is read by its name (settings).
    check(FormatPanel::Wmv, MEMBER(chkusewmv9), "Use WMV9", &FormatSettings::useWmv9),
    list(FormatPanel::Wmv, MEMBER(cbowmv), "WMV 8 Profile", nullptr),
    list(FormatPanel::Wmv, MEMBER(cbowmv9), "WMV 9 Profile", &FormatSettings::wmv9Index),

    list(FormatPanel::ThreeGp, MEMBER(NxComboBox1), "Audio:", &FormatSettings::threeGpAudioCodec,
         &PanelDefaults::threeGpAudioCodec, kThreeGpAudioCodecs),
    list(FormatPanel::ThreeGp, MEMBER(NxComboBox2), "Video:", &FormatSettings::threeGpVideoCodec,
         &PanelDefaults::threeGpVideoCodec, kThreeGpVideoCodecs),
    number(FormatPanel::ThreeGp, MEMBER(NxNumberEdit1),
           "Audio sample rate:", &PanelDefaults::threeGpAudioSampleRateHz,
           &FormatSettings::threeGpAudioSampleRate, &OutputFieldUse::threeGpAudioSampleRate),
    number(FormatPanel::ThreeGp, MEMBER(NxNumberEdit2), "Video bit rate:",
           &PanelDefaults::threeGpVideoBitrate, &FormatSettings::threeGpVideoBitrate),

    number(FormatPanel::Flv, MEMBER(NxNumberEdit10),
           "Audio bit rate:", &PanelDefaults::flvAudioBitrate, &FormatSettings::flvAudioBitrate),
    number(FormatPanel::Flv, MEMBER(NxNumberEdit9),
           "Audio channels:", &PanelDefaults::flvAudioChannels, &FormatSettings::flvAudioChannels),
    number(FormatPanel::Flv, MEMBER(NxNumberEdit7), "Audio sample rate:",
           &PanelDefaults::flvAudioSampleRateHz, &FormatSettings::flvAudioSampleRate),
    number(FormatPanel::Flv, MEMBER(NxNumberEdit8),
           "Video bit rate:", &PanelDefaults::flvVideoBitrate, &FormatSettings::flvVideoBitrate),

    // The sample size list keeps the caption the WAV panel was designed with.
    list(FormatPanel::Wav, MEMBER(NxComboBox3), "Audio bit rate:",
         &FormatSettings::wavSampleSizeIndex, &PanelDefaults::wavSampleSizeIndex, kWavSampleSizes),
    number(FormatPanel::Wav, MEMBER(NxNumberEdit13), "Audio channels:", &PanelDefaults::wavChannels,
           &FormatSettings::wavChannels),
    number(FormatPanel::Wav, MEMBER(NxNumberEdit11),
           "Audio sample rate:", &PanelDefaults::wavSampleRateHz, &FormatSettings::wavSampleRate),

    number(FormatPanel::Mp3, MEMBER(NxNumberEdit15),
           "Audio bit rate:", &PanelDefaults::mp3BitrateKbps, &FormatSettings::mp3Bitrate),
    number(FormatPanel::Mp3, MEMBER(NxNumberEdit14), "Audio channels:", &PanelDefaults::mp3Channels,
           &FormatSettings::mp3Channels),
    number(FormatPanel::Mp3, MEMBER(NxNumberEdit12),
           "Audio sample rate:", &PanelDefaults::mp3SampleRateHz, &FormatSettings::mp3SampleRate),

    // Today's video outputs: a constant quality, or a bit rate.
    list(FormatPanel::Video, MEMBER(cboquality), "Quality:", &FormatSettings::videoQuality,
         &PanelDefaults::videoQualityIndex, kVideoQualities),
    number(FormatPanel::Video, MEMBER(txtvideobitrate),
           "Video bit rate (kbps):", &PanelDefaults::videoBitrateKbps,
           &FormatSettings::videoBitrate, &OutputFieldUse::videoBitrate),
    number(FormatPanel::Video, MEMBER(txtaudiobitrate),
           "Audio bit rate (kbps):", &PanelDefaults::audioBitrateKbps,
           &FormatSettings::videoAudioBitrate, &OutputFieldUse::videoAudioBitrate),
    check(FormatPanel::Video, MEMBER(chksameassource), "Same as the source",
          &FormatSettings::sameAsSource),
    // A size in MB the file is made to fit (0: off); then quality and video bit
    // rate do not count.
    numberBeside(FormatPanel::Video, MEMBER(txtfitsize), "Fit in (MB):", &PanelDefaults::fitSizeMB,
                 &FormatSettings::fitSize),

    // Sound only (M4A, Opus).
    number(FormatPanel::Sound, MEMBER(txtsoundbitrate),
           "Audio bit rate (kbps):", &PanelDefaults::audioBitrateKbps,
           &FormatSettings::soundBitrate, &OutputFieldUse::soundBitrate),
};

// One format panel: the FormatPanel value that picks its controls from kBarControls, its
// objectName and the OutputBarControls member that receives the widget.
struct BarPanel {
    FormatPanel panel;
    const char* name;
    QWidget* OutputBarControls::*widget;
};

// In the order of FormatPanel, which is also their tab order.
constexpr BarPanel kBarPanels[] = {
    {FormatPanel::Mpeg, MEMBER(Panel1mpeg)},  {FormatPanel::Avi, MEMBER(avipanel)},
    {FormatPanel::Wmv, MEMBER(wmvpanel)},     {FormatPanel::ThreeGp, MEMBER(Panel3gp)},
    {FormatPanel::Flv, MEMBER(Panel1flv)},    {FormatPanel::Wav, MEMBER(Panel1wav)},
    {FormatPanel::Mp3, MEMBER(Panel1mp3)},    {FormatPanel::Video, MEMBER(videopanel)},
    {FormatPanel::Sound, MEMBER(soundpanel)},
};

#undef MEMBER

// A made widget with its table entry, so placeControls can read its kind, caption and besideLast.
struct MadeControl {
    QWidget* widget;
    const BarControl* control;
};

// Makes one panel's controls (None: the common fields) as children of parent,
// fields before captions, and sets the members to them.
std::vector<MadeControl> makeControls(OutputBarControls& controls, FormatPanel panel,
                                      QWidget* parent, const PanelDefaults& defaults) {
    std::vector<MadeControl> made;
    // Scans the whole table on each call; widgets are created in table order, which is also the
    // order Qt's default focus chain follows.
    for (const BarControl& c : kBarControls) {
        if (c.panel != panel) {
            continue;
        }
        // -1 where the entry has no default, for example cbowmv, which listBox then leaves with no
        // current entry.
        const int initial = c.initial ? defaults.*c.initial : -1;
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::Number:
            // The chained assignment stores the edit in the page's member and keeps it as widget
            // for the return list.
            widget = controls.*c.edit = numberEdit(parent, c.name, initial);
            break;
        case ControlKind::List:
        // List and WideList are built alike; a List gets its accessible name later from
        // captionFor, while a WideList, which has no caption label, gets it here.
        case ControlKind::WideList: {
            QStringList items;
            for (const char* item : c.items) {
                items << QString::fromLatin1(item);
            }
            widget = controls.*c.list = listBox(parent, c.name, items, initial);
            if (c.kind == ControlKind::WideList) {
                widget->setAccessibleName(QString::fromLatin1(c.caption));
            }
            break;
        }
        case ControlKind::Check:
            // The check box carries its caption as its own text, so it needs no separate label.
            controls.*c.check = named<QCheckBox>(parent, c.name);
            (controls.*c.check)->setText(QString::fromLatin1(c.caption));
            widget = controls.*c.check;
            break;
        }
        // On the Video panel only chksameassource has check set, so only it gets this longer
        // accessible name and tooltip.
        if (c.panel == FormatPanel::Video && c.check) {
            // Says what it takes from the source, which its short text leaves out.
            widget->setAccessibleName(QStringLiteral("Picture size and frame rate: ") +
                                      QString::fromLatin1(c.caption));
            widget->setToolTip(QStringLiteral("Picture size and frame rate as the first clip's"));
        }
        // Points into kBarControls, which has static storage, so the pointer stays valid after the
        // vector is returned.
        made.push_back({widget, &c});
    }
    return made;
}

// One control a row from firstRow on: captioned fields in the second column,
// check boxes and wide lists across both.
void placeControls(QGridLayout* grid, QWidget* parent, const std::vector<MadeControl>& made,
                   int firstRow) {
    // row is the next free grid row; entries placed beside the one before do not move it on.
    int row = firstRow;
    for (const auto& [widget, control] : made) {
        // Uses columns 2 and 3 of the row just filled: on the Video panel chksameassource spans
        // row 3, columns 0 to 1, and txtfitsize with its caption takes row 3, columns 2 and 3.
        if (control->besideLast) {
            grid->addWidget(captionFor(parent, widget, QString::fromLatin1(control->caption)),
                            row - 1, 2);
            grid->addWidget(widget, row - 1, 3);
            continue;
        }
        // Check boxes and wide lists span columns 0 and 1 with no caption label.
        if (control->kind == ControlKind::Check || control->kind == ControlKind::WideList) {
            grid->addWidget(widget, row, 0, 1, 2);
        } else {
            grid->addWidget(captionFor(parent, widget, QString::fromLatin1(control->caption)), row,
                            0);
            grid->addWidget(widget, row, 1);
        }
        ++row;
    }
}

} // namespace

OutputBar::OutputBar(OutputBarControls& controls, QWidget* parent, QGridLayout* common)
    : c_(controls) {
    // ComboBox1 is made before any other field, so it comes first in the bar's tab order, with the
    // common fields after it.
    const QStringList formats = outputFormatNames();
    c_.ComboBox1 = listBox(parent, "ComboBox1", formats, kDefaultOutputFormatIndex);
    // As many visible items as formats, so the whole format list opens without scrolling.
    c_.ComboBox1->setMaxVisibleItems(int(formats.size()));
    // Read once and shared by the common fields and every panel.
    const PanelDefaults defaults = panelDefaults();
    const auto fields = makeControls(c_, FormatPanel::None, parent, defaults);
    // "Save as:" takes row 0 of the common grid; the common fields start at row 1.
    common->addWidget(captionFor(parent, c_.ComboBox1, QStringLiteral("Save as:")), 0, 0);
    common->addWidget(c_.ComboBox1, 0, 1);
    placeControls(common, parent, fields, 1);

    panelHost_ = named<QWidget>(parent, "formatPanelHost");
    panelHost_->setFixedSize(kFormatPanelSize);
    // Fails to compile if a panel is added to the table without growing panels_, or the other way
    // round.
    static_assert(std::size(kBarPanels) == std::tuple_size_v<decltype(panels_)>);
    for (const BarPanel& p : kBarPanels) {
        QWidget* panel = formatPanel(panelHost_, p.name);
        c_.*p.widget = panel;
        // panels_ is indexed by FormatPanel minus one, since None has no panel; showPanelOf uses
        // the same index.
        panels_[std::size_t(p.panel) - 1] = panel;
        auto* grid = panelGrid(panel);
        const auto made = makeControls(c_, p.panel, panel, defaults);
        placeControls(grid, panel, made, 0);
        // Four rows fill a panel; fewer keep to its top.
        if (made.size() < 4) {
            grid->setRowStretch(grid->rowCount(), 1);
        }
    }
}

void OutputBar::showPanelOf(int formatIndex) {
    // Hides every panel first; a format whose panel is None then leaves the host empty.
    for (QWidget* panel : panels_) {
        panel->hide();
    }
    const FormatPanel chosen = formatPanelFor(formatIndex);
    if (chosen != FormatPanel::None) {
        panels_[std::size_t(chosen) - 1]->show();
    }
}

void OutputBar::showFieldUse(const OutputFieldUse& use) {
    // Reads ComboBox1's current index, so this must run after the format choice changes for the
    // shown panel to be judged right.
    const FormatPanel chosen = formatPanelFor(c_.ComboBox1->currentIndex());
    for (const BarControl& c : kBarControls) {
        // Only number entries with a use member can be fixed by a format; all others are left
        // alone.
        if (!c.use) {
            continue;
        }
        QLineEdit* edit = c_.*c.edit;
        const FieldUse& field = use.*c.use;
        // A hidden panel's fields belong to other formats: they keep the user's values.
        const bool shown = c.panel == FormatPanel::None || c.panel == chosen;
        // A field the format reads, or one on a hidden panel, gets the user's saved text back and
        // is enabled again.
        if (field.read || !shown) {
            if (typed_.contains(edit)) {
                edit->setText(typed_.take(edit)); // the user's value comes back
            }
            edit->setEnabled(true);
            continue;
        }
        // Saves the user's text only once: with 640 typed in txtWidth and a format fixing the
        // width, typed_ keeps 640 while the edit shows the format's value, and a later call while
        // still fixed does not overwrite 640 with that shown value.
        if (!typed_.contains(edit)) {
            typed_.insert(edit, edit->text());
        }
        // When the format gives no value to show, the disabled field shows the user's own text.
        edit->setText(field.shown.isEmpty() ? typed_.value(edit) : field.shown);
        edit->setEnabled(false);
    }
}

void OutputBar::fillLists(const FormatLists& lists) {
    c_.cbowmv->addItems(lists.wmv8Profiles);
    // Both WMV profile lists start at their first entry.
    c_.cbowmv->setCurrentIndex(0);
    c_.cbovideocomp->addItems(lists.videoCompressors);
    c_.cboaudiocomp->addItems(lists.audioCompressors);
    c_.cbowmv9->addItems(lists.wmv9Profiles);
    c_.cbowmv9->setCurrentIndex(0);
    // The AVI compressors start switched on, with the compressor chosen by the indexes in lists.
    c_.chkvideocomp->setChecked(true);
    c_.chkaudiocomp->setChecked(true);
    c_.cbovideocomp->setCurrentIndex(lists.videoCompressorIndex);
    c_.cboaudiocomp->setCurrentIndex(lists.audioCompressorIndex);
    // From here on restore sets AVI and WMV controls directly instead of holding their values
    // back.
    listsFilled_ = true;
    // std::exchange empties restoredLate_ before restore runs; as listsFilled_ is already true,
    // restore applies the held values instead of holding them again.
    if (!restoredLate_.isEmpty()) {
        restore(StoredOutputBar{{}, std::exchange(restoredLate_, {})});
    }
}

FormatSettings OutputBar::settings() const {
    FormatSettings s;
    // Copies every table entry's value by its FormatSettings pointer: edits as text, lists as
    // current index, check boxes as checked state.
    s.formatIndex = c_.ComboBox1->currentIndex();
    for (const BarControl& c : kBarControls) {
        if (c.text) {
            s.*c.text = (c_.*c.edit)->text();
        }
        if (c.index) {
            s.*c.index = (c_.*c.list)->currentIndex();
        }
        if (c.checked) {
            s.*c.checked = (c_.*c.check)->isChecked();
        }
    }
    // The WMV 8 profile is read by name and only when the list has entries; otherwise wmv8Profile
    // keeps its default.
    if (c_.cbowmv->count() > 0) {
        s.wmv8Profile = c_.cbowmv->currentText();
    }
    return s;
}

FormatSettings OutputBar::typedSettings() const {
    // Starts from what the fields show and puts back the user's values where a format fixes a
    // field, for example txtWidth's typed 640 instead of the value the format shows.
    FormatSettings s = settings();
    for (const BarControl& c : kBarControls) {
        if (c.use && typed_.contains(c_.*c.edit)) {
            s.*c.text = typed_.value(c_.*c.edit);
        }
    }
    return s;
}

StoredOutputBar OutputBar::stored() const {
    StoredOutputBar bar;
    // The format is kept by its key, and restore looks the index up again from that key.
    if (const OutputFormat* format = outputFormatAt(c_.ComboBox1->currentIndex())) {
        bar.formatKey = QString::fromLatin1(format->key);
    }
    for (const BarControl& c : kBarControls) {
        const QString name = QString::fromLatin1(c.name);
        if (c.edit) {
            QLineEdit* edit = c_.*c.edit;
            // A field a format fixes is kept with the user's value from typed_, not the value the
            // format shows.
            bar.values.insert(name, typed_.value(edit, edit->text()));
        } else if (c.list) {
            // Lists are kept by their current text, which restore finds again with findText.
            bar.values.insert(name, (c_.*c.list)->currentText());
        } else if (c.check) {
            bar.values.insert(name, (c_.*c.check)->isChecked() ? QStringLiteral("1")
                                                               : QStringLiteral("0"));
        }
    }
    return bar;
}

void OutputBar::restore(const StoredOutputBar& bar) {
    // A key outputFormatIndexOf does not find leaves the current format chosen.
    if (const int index = outputFormatIndexOf(bar.formatKey); index >= 0) {
        c_.ComboBox1->setCurrentIndex(index);
    }
    for (const BarControl& c : kBarControls) {
        const QString name = QString::fromLatin1(c.name);
        const auto value = bar.values.constFind(name);
        // Controls with no kept value keep the value they have.
        if (value == bar.values.constEnd()) {
            continue;
        }
        // The AVI and WMV panels' lists are filled, and their boxes checked, at activation.
        if (!listsFilled_ && (c.panel == FormatPanel::Avi || c.panel == FormatPanel::Wmv)) {
            restoredLate_.insert(name, *value);
            continue;
        }
        if (c.edit) {
            // Dropping typed_ makes the restored text the user's own; if a format fixes the field,
            // the next showFieldUse saves this text and shows the format's value again.
            typed_.remove(c_.*c.edit);
            (c_.*c.edit)->setText(*value);
        } else if (c.list) {
            // A kept entry the list no longer has leaves the list's current choice.
            if (const int at = (c_.*c.list)->findText(*value); at >= 0) {
                (c_.*c.list)->setCurrentIndex(at);
            }
        } else if (c.check) {
            (c_.*c.check)->setChecked(*value == QLatin1String("1"));
        }
    }
}

// Connects only signals that user actions emit (activated, editingFinished, clicked); setText,
// setCurrentIndex and setChecked from restore or fillLists do not emit them, so they never call
// changed. Each connection ends when context is destroyed.
void OutputBar::watchChanges(QObject* context, const std::function<void()>& changed) {
    QObject::connect(c_.ComboBox1, &QComboBox::activated, context, changed);
    for (const BarControl& c : kBarControls) {
        if (c.edit) {
            QObject::connect(c_.*c.edit, &QLineEdit::editingFinished, context, changed);
        } else if (c.list) {
            QObject::connect(c_.*c.list, &QComboBox::activated, context, changed);
        } else if (c.check) {
            QObject::connect(c_.*c.check, &QCheckBox::clicked, context, changed);
        }
    }
}

} // namespace conversion
