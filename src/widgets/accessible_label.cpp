#include "widgets/accessible_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace widgets {

namespace {

constexpr char kCaptionProperty[] = "accessibleCaption";

QString shownText(const QLabel* label) {
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// Read live, so the name follows every setText. The label keeps no accessible
// name of its own, and QLabel tells assistive tools of a new name only then.
class CaptionedLabel final : public QAccessibleWidget {
public:
    explicit CaptionedLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) {
            return QAccessibleWidget::text(t);
        }
        const auto* label = static_cast<const QLabel*>(widget());
        const QString caption = label->property(kCaptionProperty).toString();
        const QString shown = shownText(label).simplified();
        return shown.isEmpty() ? caption : caption + QStringLiteral(": ") + shown;
    }
};

QAccessibleInterface* captionedLabelFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel") || object == nullptr ||
        !object->property(kCaptionProperty).isValid()) {
        return nullptr;
    }
    auto* label = qobject_cast<QLabel*>(object);
    return label == nullptr ? nullptr : new CaptionedLabel(label);
}

} // namespace

void setAccessibleCaption(QLabel* label, const QString& caption) {
    static const bool installed = [] {
        QAccessible::installFactory(captionedLabelFactory);
        return true;
    }();
    (void)installed;

    label->setProperty(kCaptionProperty, caption);
    label->setAccessibleName(QString());
    // An interface made before the caption (a tool already looked) is dropped,
    // so the next look makes the captioned one.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    if (iface != nullptr && dynamic_cast<CaptionedLabel*>(iface) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace widgets
