// Texts in labels of fixed size: the translations differ in length, the labels
// do not.
#pragma once

#include <QString>

class QLabel;

// The smallest text size fitting goes down to, in pixels (7 pt on a 96 dpi
// screen): smaller text is no longer readable.
constexpr int smallestTextPixels = 9;

// Lets the label grow in height, around its own centre line, as long as it
// stays between the lines top and bottom of its parent (both inside the room).
// Without a room a label keeps its height.
void setTextRoom(QLabel *label, int top, int bottom);

// Shows the text on the label so that it fits, in this order: at the label's
// own font on one line; at a smaller size on one line, down to
// smallestTextPixels; wrapped at the largest size that fits, in a label grown
// into its room as far as needed; else cut short with "…" and the whole text
// as the label's tooltip. The label's own font, wrapping and geometry are
// those it had the first time it was fitted (or given a room); a text that
// needs no more lines gives the label its own geometry back.
void setFittedText(QLabel *label, const QString &text);

// Whether the label's text, as it stands, fits inside the label at its font.
bool textFits(const QLabel *label);
