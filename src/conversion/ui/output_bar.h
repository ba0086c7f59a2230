#pragma once

// The output bar's format part: "Save as:" with the common fields under it and
// the format panels (the nineteen formats' seven, then today's video and sound
// panels), built, read, shown and kept from one table of controls
// (output_bar.cpp). The page composes it and keeps its handlers and layout.

#include "conversion/core/converter_view.h"
#include "conversion/core/format_memory.h"
#include "conversion/core/run_settings.h"

#include <QHash>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QObject;
class QWidget;

namespace conversion {

// The bar's controls, each named by its objectName. The page inherits them, so
// they stay the page's public members.
struct OutputBarControls {
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* txtWidth = nullptr;
    QLineEdit* txtHeight = nullptr;
    QLineEdit* txtFrameRate = nullptr;

    QWidget* Panel1mpeg = nullptr;
    QLineEdit* NxNumberEdit6 = nullptr;
    QLineEdit* NxNumberEdit5 = nullptr;
    QLineEdit* NxNumberEdit3 = nullptr;
    QLineEdit* NxNumberEdit4 = nullptr;

    QWidget* avipanel = nullptr;
    QCheckBox* chkvideocomp = nullptr;
    QComboBox* cbovideocomp = nullptr;
    QCheckBox* chkaudiocomp = nullptr;
    QComboBox* cboaudiocomp = nullptr;

    QWidget* wmvpanel = nullptr;
    QCheckBox* chkusewmv9 = nullptr;
    QComboBox* cbowmv = nullptr;
    QComboBox* cbowmv9 = nullptr;

    QWidget* Panel3gp = nullptr;
    QComboBox* NxComboBox1 = nullptr;
    QComboBox* NxComboBox2 = nullptr;
    QLineEdit* NxNumberEdit1 = nullptr;
    QLineEdit* NxNumberEdit2 = nullptr;

    QWidget* Panel1flv = nullptr;
    QLineEdit* NxNumberEdit10 = nullptr;
    QLineEdit* NxNumberEdit9 = nullptr;
    QLineEdit* NxNumberEdit7 = nullptr;
    QLineEdit* NxNumberEdit8 = nullptr;

    QWidget* Panel1wav = nullptr;
    QComboBox* NxComboBox3 = nullptr;
    QLineEdit* NxNumberEdit13 = nullptr;
    QLineEdit* NxNumberEdit11 = nullptr;

    QWidget* Panel1mp3 = nullptr;
    QLineEdit* NxNumberEdit15 = nullptr;
    QLineEdit* NxNumberEdit14 = nullptr;
    QLineEdit* NxNumberEdit12 = nullptr;

    QWidget* videopanel = nullptr;
    QComboBox* cboquality = nullptr;
    QLineEdit* txtvideobitrate = nullptr;
    QLineEdit* txtaudiobitrate = nullptr;
    QCheckBox* chksameassource = nullptr;
    QLineEdit* txtfitsize = nullptr; // "Fit in (MB):"

    QWidget* soundpanel = nullptr;
    QLineEdit* txtsoundbitrate = nullptr;
};

class OutputBar {
public:
    // Makes the controls as children of `parent`, in tab order, and sets
    // `controls` to them: "Save as:" and the common fields into `common`, the
    // panels one over the other on panelHost().
    OutputBar(OutputBarControls& controls, QWidget* parent, QGridLayout* common);

    QWidget* panelHost() const { return panelHost_; }

    // Shows the panel of the format at `formatIndex` and hides the others.
    void showPanelOf(int formatIndex);
    // Disables each field the chosen format does not read and shows there the
    // value it writes instead; the user's own value comes back with a format
    // that reads it.
    void showFieldUse(const OutputFieldUse& use);
    void fillLists(const FormatLists& lists);

    // The fields as the run reads them.
    FormatSettings settings() const;
    // The same with the user's own values where a field shows a format's.
    FormatSettings typedSettings() const;

    // The chosen format and every control's value as the user set them, to
    // keep across restarts; and putting such values back. Values for the lists
    // filled at activation wait for fillLists.
    StoredOutputBar stored() const;
    void restore(const StoredOutputBar& bar);

    // Calls `changed` after each change a user makes to a control of the bar.
    void watchChanges(QObject* context, const std::function<void()>& changed);

private:
    OutputBarControls& c_;
    QWidget* panelHost_ = nullptr;
    QHash<QLineEdit*, QString> typed_;     // the user's values of fields a format fixes
    QHash<QString, QString> restoredLate_; // kept values of the lists fillLists fills
    bool listsFilled_ = false;
    // Indexed by FormatPanel minus one (None has no widget).
    std::array<QWidget*, 9> panels_{};
};

} // namespace conversion
