#include "conversion/core/format_memory.h"

#include "conversion/core/format_table.h"
#include "platform/platform_error.h"
#include "platform/settings_store.h"

namespace conversion {

namespace {

const QString kFormatName = QStringLiteral("converter/format");
const QString kFieldsName = QStringLiteral("converter/fields");

// The fields as one value: name=value lines, with backslash escapes, so the
// store keeps a flat list of names.
QString joinFields(const QHash<QString, QString>& values) {
    QStringList names = values.keys();
    names.sort(); // the same bar writes the same text
    QStringList lines;
    for (const QString& name : names) {
        QString value = values.value(name);
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        lines << name + QLatin1Char('=') + value;
    }
    return lines.join(QLatin1Char('\n'));
}

QHash<QString, QString> splitFields(const QString& text) {
    QHash<QString, QString> values;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            continue; // not a line this program wrote
        }
        QString value;
        const QString raw = line.mid(eq + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                ++i;
                value += raw[i] == QLatin1Char('n') ? QLatin1Char('\n') : raw[i];
            } else {
                value += raw[i];
            }
        }
        values.insert(line.left(eq), value);
    }
    return values;
}

} // namespace

std::optional<StoredOutputBar> loadOutputBar(platform::SettingsStore& store) {
    try {
        const std::optional<QString> format = store.readString(kFormatName);
        if (!format) {
            return std::nullopt;
        }
        StoredOutputBar bar;
        bool isIndex = false;
        const int index = format->toInt(&isIndex);
        if (isIndex) {
            // The list index of earlier versions: only the nineteen had one.
            if (index >= 0 && index < kClassicFormatCount) {
                bar.formatKey = QString::fromLatin1(outputFormatAt(index)->key);
                store.writeString(kFormatName, bar.formatKey);
            }
        } else if (outputFormatIndexOf(*format) >= 0) {
            bar.formatKey = *format;
        }
        bar.values = splitFields(store.readString(kFieldsName).value_or(QString()));
        return bar;
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
}

void storeOutputBar(platform::SettingsStore& store, const StoredOutputBar& bar) {
    try {
        store.createKey();
        store.writeString(kFormatName, bar.formatKey);
        store.writeString(kFieldsName, joinFields(bar.values));
    } catch (const platform::PlatformError&) {
        // Remembering the bar is a convenience: the run goes on without it.
    }
}

} // namespace conversion
