#pragma once

// Labels whose text changes (a status, a path, a figure) are read by assistive
// tools by a name that says what they show and carries what they show:
// "Previewed file: /videos/clip.avi". A fixed accessible name would hide the
// text, and the text alone says nothing of what it is.

class QLabel;
class QString;

namespace widgets {

// Names `label` "caption: text" from now on, whatever text it is given later
// ("caption" alone while the text is empty). Assistive tools are told of each
// change. Safe to call again with another caption.
void setAccessibleCaption(QLabel* label, const QString& caption);

} // namespace widgets
