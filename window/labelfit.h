// Texts in labels of fixed size: the translations differ in length, the labels
// do not.
#pragma once

#include <QString>

class QLabel;

// The smallest text size fitting goes down to, in pixels (7 pt on a 96 dpi
// screen): smaller text is no longer readable.
constexpr int smallestTextPixels = 9;

// Shows the text on the label so that it fits: at the label's own font when it
// fits there, else at a smaller size down to smallestTextPixels, else wrapped
// within the label's height, else cut short with "…" and the whole text as the
// label's tooltip. The label's own font and wrapping are those it had the first
// time it was fitted.
void setFittedText(QLabel *label, const QString &text);

// Whether the label's text, as it stands, fits inside the label at its font.
bool textFits(const QLabel *label);
