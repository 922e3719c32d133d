// Texts in labels of fixed size: the translations differ in length, the labels
// do not.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QFontMetrics;
class QLabel;

// The smallest type drawn: smaller is no longer readable (12 px at 96 dpi).
constexpr int smallestTextPoints = 9;

// A label that does not wrap by itself shows a text in at most this many lines.
constexpr int mostTextLines = 2;

// Lets the label grow in height, around its own centre line, as long as it
// stays between the lines top and bottom of its parent (both inside the room).
// Without a room a label keeps its height.
void setTextRoom(QLabel *label, int top, int bottom);

// Where a text may be broken. Between words: at spaces (dropped). In Japanese,
// between phrases: after a run of hiragana (the particles and endings that
// close one), after full-width punctuation, before Latin after kana or kanji;
// and, only where phrases are too long for the room, between the words of a
// compound too (where katakana and kanji meet).
enum class TextBreaks { Phrases, Words };

// The text in lines of at most width pixels, broken only there. Empty when it
// needs more than mostLines.
QStringList textLines(const QString &text, const QFontMetrics &metrics, int width, int mostLines,
                      TextBreaks breaks = TextBreaks::Phrases);

// A label and every text it can show.
struct LabelTexts {
    QLabel *label;
    QStringList texts;
};
// One label per row, the rows in the same order in every column.
using TextColumn = QVector<LabelTexts>;

// Gives every label of a column one type size: the largest, down to
// smallestTextPoints and not above the labels' own, at which every text of
// every label of the column fits its label in at most mostTextLines lines.
// A label that cannot hold its texts even at the smallest size takes what its
// row leaves empty (the columns given left to right): width its neighbours do
// not need, then part of the gaps; and if that is not enough, breaks its
// Japanese between words as well. Other rows follow a moved border where their
// texts leave the room; a column still ragged on its left but straight on its
// right is set flush right. Then shows each label's current text.
void fitColumns(const QVector<TextColumn> &columns);

// Shows the text on the label at the size its texts share (else its own), in
// lines as needed, the label grown into its room as far as they need; a text
// outside those fitted goes smaller if it must (not below
// smallestTextPoints), and only if even that fails is it cut short with "…"
// and shown whole as the tooltip. A label that wraps by itself keeps doing
// so. A text that needs fewer lines gives the label its height back.
void setFittedText(QLabel *label, const QString &text);

// The text as last given to setFittedText (the label may show it in lines),
// or the label's own if it was set another way since.
QString fittedText(const QLabel *label);
