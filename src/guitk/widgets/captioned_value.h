#pragma once
// A label that shows a value (an outcome, a port, a tally) is read by assistive tools as
// "<caption>: <value>", so a screen reader says "slot 3 outcome: FAIL" rather than the caption
// alone or a bare "FAIL". The name is built from the label's text when asked, so it follows
// every setText, and the label's own name stays empty so Qt still announces each change.
#include <QLabel>
#include <QString>

namespace guitk {

void caption_value(QLabel* label, const QString& caption);

}  // namespace guitk
