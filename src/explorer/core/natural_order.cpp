#include "explorer/core/natural_order.h"

#include <QString>

namespace explorer {

namespace {

// The run of digits starting at `at`.
QStringView digitsAt(QStringView text, qsizetype at) {
    qsizetype end = at;
    while (end < text.size() && text[end].isDigit()) {
        ++end;
    }
    return text.mid(at, end - at);
}

int compareNumbers(QStringView a, QStringView b) {
    // Leading zeros say nothing of the value; a longer number is larger.
    while (a.size() > 1 && a.front() == u'0') {
        a = a.mid(1);
    }
    while (b.size() > 1 && b.front() == u'0') {
        b = b.mid(1);
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].digitValue() != b[i].digitValue()) {
            return a[i].digitValue() < b[i].digitValue() ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

int naturalCompare(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const QStringView left = digitsAt(a, i);
            const QStringView right = digitsAt(b, j);
            if (const int order = compareNumbers(left, right); order != 0) {
                return order;
            }
            i += left.size();
            j += right.size();
            continue;
        }
        // Case folded code points: "." before digits before letters, so
        // "clip.flv" comes before "clip2.mp4".
        const char32_t left = QChar::toCaseFolded(a[i].unicode());
        const char32_t right = QChar::toCaseFolded(b[j].unicode());
        if (left != right) {
            return left < right ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1; // a prefix comes first
    }
    // Equal to the eye ("Clip" and "clip", "a01" and "a1"): a fixed order still.
    const int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

} // namespace explorer
