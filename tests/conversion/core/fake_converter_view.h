#pragma once

// A page without widgets: keeps what the controller shows and answers the file
// dialogs as a test scripts them.

#include "conversion/core/conversion_controller.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace chtest {

class FakeConverterView final : public conversion::ConverterView {
public:
    void insertRow(int index, const conversion::ConversionRow& row) override {
        rows.insert(rows.begin() + index, row);
    }
    void removeRow(int index) override {
        rows.erase(rows.begin() + index);
        selected = -1;
    }
    void updateRow(int index, const conversion::ConversionRow& row) override {
        rows[std::size_t(index)] = row;
    }
    void selectRow(int index) override { selected = index; }
    int selectedRow() const override { return selected; }
    void setListEditable(bool editable) override { listEditable = editable; }

    void showClipFacts(const conversion::ClipFacts& shown) override {
        facts = shown;
        ++factsShown;
    }
    void setSliderMaximum(int seconds) override {
        sliderMax = seconds;
        sliderPos = std::min(sliderPos, sliderMax);
    }
    void setSliderPosition(int seconds) override { sliderPos = std::clamp(seconds, 0, sliderMax); }
    int sliderPosition() const override { return sliderPos; }
    int sliderMaximum() const override { return sliderMax; }
    void setPlayCaption(const QString& caption) override { playCaption = caption; }
    void showPreviewTime(const QString& text) override { previewTime = text; }
    void showMarks(std::optional<double> startSec, std::optional<double> endSec) override {
        marks = {startSec, endSec};
    }

    void fillFormatLists(const conversion::FormatLists& filled) override {
        lists = filled;
        ++listFills;
    }
    void showFieldUse(const conversion::OutputFieldUse& use) override { fieldUses.push_back(use); }

    void setStatus(const QString& text) override { status = text; }
    void setProgress(int position, int maximum) override {
        progress.push_back({position, maximum});
    }
    void setRunning(bool on) override { running = on; }
    void offerOutput(const QString& path) override { offered = path; }

    QStringList askOpenFiles(const QString& folder, const QString& filter) override {
        openAsks.append(folder + "|" + filter);
        return openAnswer;
    }
    std::optional<QString> askSaveFile(const QString& folder, const QString& filter,
                                       const QString& extension,
                                       const QString& proposedName) override {
        saveAsks.append(folder + "|" + filter + "|" + extension);
        proposedNames.append(proposedName);
        statusWhileAsked = status;
        if (whileSaveAsked) {
            whileSaveAsked(); // what the user does while the dialog is open
        }
        return saveAnswer;
    }

    QStringList paths() const {
        QStringList all;
        for (const auto& row : rows) {
            all << row.path;
        }
        return all;
    }

    std::vector<conversion::ConversionRow> rows;
    int selected = -1;
    bool listEditable = true;
    conversion::ClipFacts facts;
    int factsShown = 0;
    int sliderMax = 10;
    int sliderPos = 0;
    QString playCaption = "Play";
    QString previewTime;
    std::pair<std::optional<double>, std::optional<double>> marks; // on the slider
    conversion::FormatLists lists;
    int listFills = 0;
    std::vector<conversion::OutputFieldUse> fieldUses; // the answers, oldest first
    QString status = "-";
    std::vector<std::pair<int, int>> progress;
    bool running = false;
    QString offered; // the finished file "Open file" and "Show in folder" act on
    QStringList openAsks;
    QStringList openAnswer;
    QStringList saveAsks;
    QStringList proposedNames;
    QString statusWhileAsked;
    std::optional<QString> saveAnswer;
    std::function<void()> whileSaveAsked;
};

} // namespace chtest
