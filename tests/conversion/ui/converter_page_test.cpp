#include "conversion/ui/converter_page.h"

#include "conversion_fakes.h"
#include "page_checks.h"
#include "platform/settings_store.h"
#include "temp_home.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVideoWidget>
#include <gtest/gtest.h>

using conversion::ConverterPage;

#define CONTROL(n) CH_CONTROL(ConverterPage, n)

namespace {

// The page over a real controller; only the message boxes are stand-ins.
struct Converter {
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    conversion::ConversionController controller{conversion::ConversionServices{messages, help}};
    ConverterPage page{controller};
};

QStringList items(const QComboBox* combo) {
    QStringList all;
    for (int i = 0; i < combo->count(); ++i) {
        all << combo->itemText(i);
    }
    return all;
}

const char* const kPanels[] = {"Panel1mpeg", "avipanel",  "wmvpanel",   "Panel3gp",  "Panel1flv",
                               "Panel1wav",  "Panel1mp3", "videopanel", "soundpanel"};

// The one panel shown to the user, or "" when none is.
std::string shownPanel(ConverterPage& page) {
    std::string shown;
    for (const char* name : kPanels) {
        if (page.findChild<QWidget*>(name)->isVisibleTo(&page)) {
            if (!shown.empty()) {
                return shown + " and " + name;
            }
            shown = name;
        }
    }
    return shown;
}

} // namespace

TEST(ConverterPage, EveryControlOfTheLayoutWithItsDesignValues) {
    Converter c;
    ConverterPage& page = c.page;
    EXPECT_EQ(page.objectName(), "mxTaskPanePageConverter");
    chtest::expectControls<ConverterPage>(
        page, {
                  {CONTROL(mxTaskPaneLabel4), .kind = "QLabel", .text = "Video:"},
                  {CONTROL(mxContainer6), .kind = "QWidget"},
                  {CONTROL(mxContainer13), .kind = "QWidget"},
                  {CONTROL(ListView1), .kind = "QTreeWidget"},
                  {CONTROL(mxContainer14), .kind = "QWidget"},
                  {CONTROL(mxTPButton11), .kind = "QPushButton", .text = "Add video file(s)"},
                  {CONTROL(mxTPButton12), .kind = "QPushButton", .text = "Delete"},
                  {CONTROL(mxMSButton2), .kind = "QToolButton"},
                  {CONTROL(mxMSButton3), .kind = "QToolButton"},
                  {CONTROL(mxContainer15), .kind = "QWidget"},
                  {CONTROL(VideoEdit1), .kind = "QVideoWidget"},
                  {CONTROL(mxContainer17), .kind = "QWidget"},
                  {CONTROL(TrackBar2), .kind = "QSlider"},
                  {CONTROL(mxTPButton13), .kind = "QPushButton", .text = "Play"},
                  {CONTROL(SetStartButton), .kind = "QPushButton", .text = "Set start"},
                  {CONTROL(SetEndButton), .kind = "QPushButton", .text = "Set end"},
                  {CONTROL(ClearMarksButton), .kind = "QPushButton", .text = "Clear"},
                  {CONTROL(JamPathLabel1), .kind = "QLabel", .text = ""},
                  {CONTROL(Label4), .kind = "QLabel", .text = "-"},
                  {CONTROL(Label43), .kind = "QLabel", .text = "-"},
                  {CONTROL(Label44), .kind = "QLabel", .text = "-"},
                  {CONTROL(Label45), .kind = "QLabel", .text = "-"},
                  {CONTROL(mxTaskPaneLabel2), .kind = "QLabel", .text = "Output File:"},
                  {CONTROL(mxContainer2), .kind = "QWidget"},
                  {CONTROL(ComboBox1), .kind = "QComboBox", .text = "AVI"},
                  {CONTROL(txtWidth), .kind = "QLineEdit", .text = "320"},
                  {CONTROL(txtHeight), .kind = "QLineEdit", .text = "240"},
                  {CONTROL(txtFrameRate), .kind = "QLineEdit", .text = "25"},
                  {CONTROL(Panel1mpeg), .kind = "QWidget", .shown = false},
                  {CONTROL(NxNumberEdit6), .kind = "QLineEdit", .text = "224000", .shown = false},
                  {CONTROL(NxNumberEdit5), .kind = "QLineEdit", .text = "2", .shown = false},
                  {CONTROL(NxNumberEdit3), .kind = "QLineEdit", .text = "44100", .shown = false},
                  {CONTROL(NxNumberEdit4), .kind = "QLineEdit", .text = "4600000", .shown = false},
                  {CONTROL(avipanel), .kind = "QWidget"},
                  {CONTROL(chkvideocomp), .kind = "QCheckBox", .text = "Use Video Compressor"},
                  {CONTROL(cbovideocomp), .kind = "QComboBox", .text = ""},
                  {CONTROL(chkaudiocomp), .kind = "QCheckBox", .text = "Use Audio Compressor"},
                  {CONTROL(cboaudiocomp), .kind = "QComboBox", .text = ""},
                  {CONTROL(wmvpanel), .kind = "QWidget", .shown = false},
                  {CONTROL(chkusewmv9), .kind = "QCheckBox", .text = "Use WMV9", .shown = false},
                  {CONTROL(cbowmv), .kind = "QComboBox", .text = "", .shown = false},
                  {CONTROL(cbowmv9), .kind = "QComboBox", .text = "", .shown = false},
                  {CONTROL(Panel3gp), .kind = "QWidget", .shown = false},
                  {CONTROL(NxComboBox1), .kind = "QComboBox", .text = "AAC", .shown = false},
                  {CONTROL(NxComboBox2), .kind = "QComboBox", .text = "MPEG4", .shown = false},
                  {CONTROL(NxNumberEdit1), .kind = "QLineEdit", .text = "22050", .shown = false},
                  {CONTROL(NxNumberEdit2), .kind = "QLineEdit", .text = "4600000", .shown = false},
                  {CONTROL(Panel1flv), .kind = "QWidget", .shown = false},
                  {CONTROL(NxNumberEdit10), .kind = "QLineEdit", .text = "128000", .shown = false},
                  {CONTROL(NxNumberEdit9), .kind = "QLineEdit", .text = "2", .shown = false},
                  {CONTROL(NxNumberEdit7), .kind = "QLineEdit", .text = "44100", .shown = false},
                  {CONTROL(NxNumberEdit8), .kind = "QLineEdit", .text = "512000", .shown = false},
                  {CONTROL(Panel1wav), .kind = "QWidget", .shown = false},
                  {CONTROL(NxComboBox3), .kind = "QComboBox", .text = "16 bit", .shown = false},
                  {CONTROL(NxNumberEdit13), .kind = "QLineEdit", .text = "2", .shown = false},
                  {CONTROL(NxNumberEdit11), .kind = "QLineEdit", .text = "44100", .shown = false},
                  {CONTROL(Panel1mp3), .kind = "QWidget", .shown = false},
                  {CONTROL(NxNumberEdit15), .kind = "QLineEdit", .text = "128", .shown = false},
                  {CONTROL(NxNumberEdit14), .kind = "QLineEdit", .text = "2", .shown = false},
                  {CONTROL(NxNumberEdit12), .kind = "QLineEdit", .text = "44100", .shown = false},
                  {CONTROL(videopanel), .kind = "QWidget", .shown = false},
                  {CONTROL(cboquality), .kind = "QComboBox", .text = "Medium", .shown = false},
                  {CONTROL(txtvideobitrate), .kind = "QLineEdit", .text = "2500", .shown = false},
                  {CONTROL(txtaudiobitrate), .kind = "QLineEdit", .text = "128", .shown = false},
                  {CONTROL(chksameassource), .kind = "QCheckBox", .text = "Same as the source",
                   .shown = false},
                  {CONTROL(txtfitsize), .kind = "QLineEdit", .text = "0", .shown = false},
                  {CONTROL(soundpanel), .kind = "QWidget", .shown = false},
                  {CONTROL(txtsoundbitrate), .kind = "QLineEdit", .text = "128", .shown = false},
                  {CONTROL(mxImageButton3), .kind = "QToolButton"},
                  {CONTROL(mxContainer19), .kind = "QWidget"},
                  {CONTROL(Label2), .kind = "QLabel", .text = "-"},
                  {CONTROL(ProgressBar2), .kind = "QProgressBar"},
                  {CONTROL(mxTPButton17), .kind = "QPushButton", .text = "<- Back"},
                  {CONTROL(mxTPButton19), .kind = "QPushButton", .text = "Next ->"},
              });

    EXPECT_EQ(items(page.ComboBox1), QStringList({"VCD_NTSC",
                                                  "VCD_PAL",
                                                  "SVCD_NTSC",
                                                  "SVCD_PAL",
                                                  "DVD_NTSC",
                                                  "DVD_PAL",
                                                  "MPEG 1",
                                                  "MPEG 2",
                                                  "AVI",
                                                  "WMV",
                                                  "QT",
                                                  "RM",
                                                  "iPod",
                                                  "PSP",
                                                  "FLV",
                                                  "3GP",
                                                  "Zune",
                                                  "WAV",
                                                  "MP3",
                                                  "MP4 (H.264)",
                                                  "MP4 (H.265)",
                                                  "WebM (VP9)",
                                                  "AV1 (MP4)",
                                                  "AV1 (WebM)",
                                                  "Keep the original streams (MKV)",
                                                  "Keep the original streams (MP4)",
                                                  "M4A (AAC sound)",
                                                  "Opus (sound)",
                                                  "FLAC (sound)"}));
    EXPECT_EQ(items(page.cboquality), QStringList({"High", "Medium", "Small", "Bit rate"}));
    EXPECT_EQ(page.ComboBox1->currentIndex(), 8);
    EXPECT_FALSE(page.ComboBox1->isEditable());
    EXPECT_EQ(items(page.NxComboBox1), QStringList({"AAC", "AMR"}));
    EXPECT_EQ(items(page.NxComboBox2), QStringList({"MPEG4", "H263"}));
    EXPECT_EQ(items(page.NxComboBox3), QStringList({"8 bit", "16 bit"}));
    for (QComboBox* empty : {page.cbovideocomp, page.cboaudiocomp, page.cbowmv, page.cbowmv9}) {
        EXPECT_EQ(empty->count(), 0) << empty->objectName().toStdString();
    }
    for (QCheckBox* box : {page.chkvideocomp, page.chkaudiocomp, page.chkusewmv9}) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    EXPECT_EQ(page.TrackBar2->minimum(), 0);
    EXPECT_EQ(page.TrackBar2->maximum(), 10);
    EXPECT_EQ(page.TrackBar2->pageStep(), 2);
    EXPECT_EQ(page.ProgressBar2->value(), 0);
    // The "Next ->" picture sits on the button's right.
    EXPECT_EQ(page.mxTPButton19->layoutDirection(), Qt::RightToLeft);
}

TEST(ConverterPage, ConversionListIsAReadOnlySingleSelectionReport) {
    Converter c;
    ConverterPage& page = c.page;
    QTreeWidget* list = page.ListView1;
    ASSERT_EQ(list->columnCount(), 4);
    EXPECT_EQ(list->headerItem()->text(0), "file");
    EXPECT_EQ(list->headerItem()->text(1), "Start");
    EXPECT_EQ(list->headerItem()->text(2), "End");
    EXPECT_EQ(list->headerItem()->text(3), "Part"); // the clip's part on a clock face
    EXPECT_EQ(list->columnWidth(0), 250);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->toolTip(), "Video files from selected chapter");
    for (QWidget* w :
         {static_cast<QWidget*>(list), static_cast<QWidget*>(page.mxTPButton11),
          static_cast<QWidget*>(page.mxTPButton12), static_cast<QWidget*>(page.mxMSButton2),
          static_cast<QWidget*>(page.mxMSButton3)}) {
        EXPECT_EQ(w->property("helpContext").toInt(), 1502) << w->objectName().toStdString();
    }
}

TEST(ConverterPage, ControlsAreNamedForAssistiveTools) {
    Converter c;
    ConverterPage& page = c.page;
    chtest::expectAccessible(page,
                             {
                                 {"mxImageButton3", QAccessible::Name, "Convert"},
                                 {"mxMSButton2", QAccessible::Name, "Move up"},
                                 {"mxMSButton3", QAccessible::Name, "Move down"},
                                 {"mxTPButton11", QAccessible::Name, "Add video file(s)"},
                                 {"mxTPButton17", QAccessible::Name, "<- Back"},
                                 {"mxTPButton19", QAccessible::Name, "Next ->"},
                                 {"chkusewmv9", QAccessible::Name, "Use WMV9"},
                                 {"chksameassource", QAccessible::Name,
                                  "Picture size and frame rate: Same as the source"},
                                 {"Label2", QAccessible::Description, "Conversion status"},
                                 {"TrackBar2", QAccessible::Description, "No start or end marked"},
                                 {"Label4", QAccessible::Description, "Duration"},
                                 {"Label43", QAccessible::Description, "Width"},
                                 {"Label44", QAccessible::Description, "Height"},
                                 {"Label45", QAccessible::Description, "FPS"},
                                 {"ListView1", QAccessible::Description, "Conversion list"},
                                 {"txtWidth", QAccessible::Name, "File Width"},
                                 {"NxNumberEdit4", QAccessible::Name, "Video bit rate:"},
                             });
    EXPECT_FALSE(page.mxImageButton3->icon().isNull());

    // Every number edit and list carries its caption label as buddy and name.
    struct Captioned {
        const char* field;
        const char* caption;
    };
    const Captioned fields[] = {
        {"ComboBox1", "Save as:"},
        {"txtWidth", "File Width"},
        {"txtHeight", "File Height"},
        {"txtFrameRate", "Frame Rate"},
        {"NxNumberEdit6", "Audio bit rate:"},
        {"NxNumberEdit5", "Audio channels:"},
        {"NxNumberEdit3", "Audio sample rate:"},
        {"NxNumberEdit4", "Video bit rate:"},
        {"cbowmv", "WMV 8 Profile"},
        {"cbowmv9", "WMV 9 Profile"},
        {"NxComboBox1", "Audio:"},
        {"NxComboBox2", "Video:"},
        {"NxNumberEdit1", "Audio sample rate:"},
        {"NxNumberEdit2", "Video bit rate:"},
        {"NxNumberEdit10", "Audio bit rate:"},
        {"NxNumberEdit9", "Audio channels:"},
        {"NxNumberEdit7", "Audio sample rate:"},
        {"NxNumberEdit8", "Video bit rate:"},
        {"NxComboBox3", "Audio bit rate:"},
        {"NxNumberEdit13", "Audio channels:"},
        {"NxNumberEdit11", "Audio sample rate:"},
        {"NxNumberEdit15", "Audio bit rate:"},
        {"NxNumberEdit14", "Audio channels:"},
        {"NxNumberEdit12", "Audio sample rate:"},
        {"cboquality", "Quality:"},
        {"txtvideobitrate", "Video bit rate (kbps):"},
        {"txtaudiobitrate", "Audio bit rate (kbps):"},
        {"txtfitsize", "Fit in (MB):"},
        {"txtsoundbitrate", "Audio bit rate (kbps):"},
    };
    for (const Captioned& f : fields) {
        chtest::expectCaptioned(page, f.field, f.caption);
    }
    // No number edit or list is left without a name.
    for (QWidget* field : page.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)) {
            if (field->parentWidget() && qobject_cast<QComboBox*>(field->parentWidget())) {
                continue; // a combo box's own editor
            }
            EXPECT_FALSE(field->accessibleName().isEmpty()) << field->objectName().toStdString();
        }
    }
}

TEST(ConverterPage, FormatChangeShowsOnlyThePanelOfTheChosenFormat) {
    Converter c;
    ConverterPage& page = c.page;
    EXPECT_EQ(shownPanel(page), "avipanel"); // the design default, AVI

    struct Case {
        int index;
        const char* panel;
    };
    const Case cases[] = {
        {10, ""},          {0, "Panel1mpeg"},  {1, "Panel1mpeg"},  {2, "Panel1mpeg"},
        {3, "Panel1mpeg"}, {4, "Panel1mpeg"},  {5, "Panel1mpeg"},  {6, "Panel1mpeg"},
        {7, "Panel1mpeg"}, {11, ""},           {8, "avipanel"},    {12, ""},
        {9, "wmvpanel"},   {13, ""},           {14, "Panel1flv"},  {16, ""},
        {15, "Panel3gp"},  {17, "Panel1wav"},  {18, "Panel1mp3"},  {19, "videopanel"},
        {24, ""},          {26, "soundpanel"}, {23, "videopanel"}, {28, ""},
    };
    page.txtWidth->setText("640");
    page.txtFrameRate->setText("x");
    for (const Case& c : cases) {
        page.ComboBox1->setCurrentIndex(c.index);
        EXPECT_EQ(shownPanel(page), c.panel) << page.ComboBox1->currentText().toStdString();
    }
    // Typed values stay whatever the format.
    EXPECT_EQ(page.txtWidth->text(), "640");
    EXPECT_EQ(page.txtHeight->text(), "240");
    EXPECT_EQ(page.txtFrameRate->text(), "x");
}

TEST(ConverterPage, FormatChangeCalledDirectlyRestoresThePanel) {
    Converter c;
    ConverterPage& page = c.page;
    page.ComboBox1->setCurrentIndex(15);
    for (const char* name : kPanels) {
        page.findChild<QWidget*>(name)->show(); // every panel up at once
    }
    page.ComboBox1Change();
    EXPECT_EQ(shownPanel(page), "Panel3gp");
}

TEST(ConverterPage, UseWmv9EnablesExactlyOneProfileList) {
    Converter c;
    ConverterPage& page = c.page;
    // Both lists are usable until the box first changes.
    EXPECT_TRUE(page.cbowmv->isEnabled());
    EXPECT_TRUE(page.cbowmv9->isEnabled());

    struct Step {
        bool check;
        bool wmv8Enabled;
        bool wmv9Enabled;
    };
    const Step steps[] = {{true, false, true}, {false, true, false}, {true, false, true}};
    for (const Step& s : steps) {
        page.chkusewmv9->click();
        ASSERT_EQ(page.chkusewmv9->isChecked(), s.check);
        EXPECT_EQ(page.cbowmv->isEnabled(), s.wmv8Enabled) << "checked " << s.check;
        EXPECT_EQ(page.cbowmv9->isEnabled(), s.wmv9Enabled) << "checked " << s.check;
    }
}

TEST(ConverterPage, TheFormatAndItsFieldsAreKeptAcrossRestarts) {
    chtest::TempHome home;
    platform::UserSettingsStore store;
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    auto choose = [](QComboBox* list, const char* text) {
        list->setFocus();
        const int index = list->findText(text);
        ASSERT_GE(index, 0) << text;
        while (list->currentIndex() != index) {
            QTest::keyClick(list, list->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        }
    };
    {
        conversion::ConversionController controller{
            conversion::ConversionServices{messages, help, &store}};
        ConverterPage page{controller};
        page.show();
        controller.pageActivated();
        // A WMV 9 profile, then today's WebM with its own fields.
        choose(page.ComboBox1, "WMV");
        choose(page.cbowmv9, page.cbowmv9->itemText(2).toLatin1().constData());
        choose(page.ComboBox1, "WebM (VP9)");
        choose(page.cboquality, "Bit rate");
        page.txtvideobitrate->setFocus();
        page.txtvideobitrate->selectAll();
        QTest::keyClicks(page.txtvideobitrate, "900");
        QTest::keyClick(page.txtvideobitrate, Qt::Key_Return);
        page.chksameassource->setFocus();
        QTest::keyClick(page.chksameassource, Qt::Key_Space);
        ASSERT_TRUE(page.chksameassource->isChecked());
    }
    const QString wmv9 = QString::fromLatin1(conversion::wmv9Profiles()[2].displayText);
    {
        conversion::ConversionController controller{
            conversion::ConversionServices{messages, help, &store}};
        ConverterPage page{controller};
        EXPECT_EQ(page.ComboBox1->currentText(), "WebM (VP9)");
        EXPECT_EQ(shownPanel(page), "videopanel");
        EXPECT_EQ(page.cboquality->currentText(), "Bit rate");
        EXPECT_EQ(page.txtvideobitrate->text(), "900");
        EXPECT_TRUE(page.txtvideobitrate->isEnabled());
        EXPECT_TRUE(page.chksameassource->isChecked());
        // The picture comes from the source: the typed size waits behind it.
        EXPECT_FALSE(page.txtWidth->isEnabled());
        EXPECT_EQ(page.txtWidth->text(), "as source");
        controller.pageActivated(); // fills the lists the kept choices name
        EXPECT_EQ(page.cbowmv9->currentText(), wmv9);
        page.chksameassource->click();
        EXPECT_EQ(page.txtWidth->text(), "320");
        EXPECT_TRUE(page.txtWidth->isEnabled());
    }
    EXPECT_TRUE(messages.messages.isEmpty());

    // What earlier versions kept: the list index, read once and written back as the key.
    struct Stored {
        const char* value;
        const char* shown;
        const char* after;
    };
    const Stored stored[] = {
        {"12", "iPod", "ipod"},
        {"mp4_h265", "MP4 (H.265)", "mp4_h265"},
        {"no_such_format", "AVI", "no_such_format"}, // a later version's: left alone
        {"40", "AVI", "40"},
    };
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.value);
        store.writeString("converter/format", s.value);
        conversion::ConversionController controller{
            conversion::ConversionServices{messages, help, &store}};
        ConverterPage page{controller};
        EXPECT_EQ(page.ComboBox1->currentText(), s.shown);
        EXPECT_EQ(store.readString("converter/format"), QString(s.after));
    }
}
