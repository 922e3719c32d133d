#include "window/labelfit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// What the label looked like before it was first fitted.
constexpr const char *ownFontProperty = "orlenOwnFont";
constexpr const char *ownWrapProperty = "orlenOwnWordWrap";
constexpr const char *ownGeometryProperty = "orlenOwnGeometry";
// How far the label may grow above and below its geometry (each side).
constexpr const char *growthProperty = "orlenGrowth";
// The size and place its column gave it.
constexpr const char *columnFontProperty = "orlenColumnFont";
constexpr const char *columnGeometryProperty = "orlenColumnGeometry";
constexpr const char *wordBreaksProperty = "orlenWordBreaks";
// The text as given, whole and on one line, and as shown.
constexpr const char *textProperty = "orlenText";
constexpr const char *shownProperty = "orlenShown";
// Set while the tooltip is ours (the whole of a shortened text).
constexpr const char *shortenedProperty = "orlenShortened";

const QChar ellipsis(0x2026);

void rememberOwnLook(QLabel *label)
{
    if (label->property(ownFontProperty).isValid())
        return;
    label->setProperty(ownFontProperty, label->font());
    label->setProperty(ownWrapProperty, label->wordWrap());
    label->setProperty(ownGeometryProperty, label->geometry());
}

QFont ownFont(const QLabel *label) { return label->property(ownFontProperty).value<QFont>(); }

// The label's own font at another size (the very same font at its own size).
QFont fontAt(const QFont &own, int pixels)
{
    if (QFontInfo(own).pixelSize() == pixels)
        return own;
    QFont font = own;
    font.setPixelSize(pixels);
    return font;
}

int smallestPixels(const QFont &own)
{
    QFont font = own;
    font.setPointSize(smallestTextPoints);
    return QFontInfo(font).pixelSize();
}

bool isHiragana(QChar c) { return c.unicode() >= 0x3041 && c.unicode() <= 0x309f; }

bool isKanaOrKanji(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3041 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x4e00 && u <= 0x9fff);
}

// Full-width punctuation that ends a phrase.
bool endsPhrase(QChar c) { return QStringLiteral("、。，：；！？）」』】").contains(c); }

// Stays at the end of the line before: closing punctuation, small kana, the
// long-vowel mark.
bool staysBehind(QChar c)
{
    return endsPhrase(c) || QStringLiteral("ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ!?,:;)%").contains(c);
}

bool isKatakana(QChar c) { return c.unicode() >= 0x30a1 && c.unicode() <= 0x30fa; }

bool isKanji(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x4e00 && u <= 0x9fff);
}

// Whether a new line may start at position i (0 < i < size).
bool mayBreakBefore(const QString &text, int i, TextBreaks breaks)
{
    const QChar before = text.at(i - 1), at = text.at(i);
    if (at.isSpace())
        return false;
    if (before.isSpace())
        return true;
    if (staysBehind(at))
        return false;
    if (isHiragana(before) && !isHiragana(at))
        return true;
    if (endsPhrase(before))
        return true;
    if (isKanaOrKanji(before) && at.unicode() < 0x80 && at.isLetterOrNumber())
        return true;
    return breaks == TextBreaks::Words
           && ((isKatakana(before) && isKanji(at)) || (isKanji(before) && isKatakana(at)));
}

QString withoutTrailingSpaces(QString line)
{
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line;
}

// The geometry of a label's text: how wide a line may be, how high one line
// is, and how high its lines may grow.
struct Box {
    bool wrap;
    int width;
    int height;
    int tallest;
    TextBreaks breaks;
};

Box boxOf(const QLabel *label, const QRect &geometry)
{
    const QRect own = label->property(ownGeometryProperty).toRect();
    const int growth = label->property(growthProperty).toInt();
    const int marginsX = label->width() - label->contentsRect().width();
    const int marginsY = label->height() - label->contentsRect().height();
    return {label->property(ownWrapProperty).toBool(), geometry.width() - marginsX, own.height() - marginsY,
            own.height() - marginsY + 2 * growth,
            label->property(wordBreaksProperty).toBool() ? TextBreaks::Words : TextBreaks::Phrases};
}

int linesHeight(const QStringList &lines, const QFont &font)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop,
                                           lines.join(QLatin1Char('\n'))).height();
}

QRect wrappedSize(const QString &text, const QFont &font, int width)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
}

// The lines the text is shown in (one for a label that wraps by itself),
// empty when it does not fit.
QStringList layOut(const QString &text, const QFont &font, const Box &box, int width)
{
    if (box.wrap) {
        const QRect needed = wrappedSize(text, font, width);
        if (needed.width() <= width && needed.height() <= box.tallest)
            return {text};
        return {};
    }
    const QStringList lines = textLines(text, QFontMetrics(font), width, mostTextLines, box.breaks);
    if (lines.size() > 1 && linesHeight(lines, font) > box.tallest)
        return {};
    return lines;
}

bool allFit(const QStringList &texts, const QFont &font, const Box &box, int width)
{
    return std::all_of(texts.begin(), texts.end(),
                       [&](const QString &text) { return !layOut(text, font, box, width).isEmpty(); });
}

// The narrowest width at which every text fits; above widest if none.
int neededWidth(const QStringList &texts, const QFont &font, const Box &box, int widest)
{
    if (!allFit(texts, font, box, widest))
        return widest + 1;
    int low = 0, high = widest; // low does not fit (or is 0), high fits
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (allFit(texts, font, box, middle) ? high : low) = middle;
    }
    return high;
}

// The longest start of the text that fits with "…" after it.
QString shortened(const QString &text, const QFont &font, const Box &box)
{
    for (int length = text.size() - 1; length > 0; --length) {
        const QStringList lines = layOut(withoutTrailingSpaces(text.left(length)) + ellipsis, font, box, box.width);
        if (!lines.isEmpty())
            return lines.join(QLatin1Char('\n'));
    }
    return QString(ellipsis);
}

} // namespace

QStringList textLines(const QString &text, const QFontMetrics &metrics, int width, int mostLines, TextBreaks breaks)
{
    if (text.isEmpty())
        return {QString()};
    QStringList lines;
    int start = 0;
    while (start < text.size()) {
        if (lines.size() == mostLines)
            return {};
        // The longest run of whole words from here that fits.
        int end = -1;
        for (int next = start + 1; next <= text.size(); ++next) {
            if (next < text.size() && !mayBreakBefore(text, next, breaks))
                continue;
            if (metrics.horizontalAdvance(withoutTrailingSpaces(text.mid(start, next - start))) > width)
                break;
            end = next;
        }
        if (end < 0)
            return {};
        lines << withoutTrailingSpaces(text.mid(start, end - start));
        start = end;
        while (start < text.size() && text.at(start).isSpace())
            ++start;
    }
    return lines;
}

void setTextRoom(QLabel *label, int top, int bottom)
{
    rememberOwnLook(label);
    const QRect own = label->property(ownGeometryProperty).toRect();
    label->setProperty(growthProperty, std::max(0, std::min(own.top() - top, bottom - own.bottom())));
}

void fitColumns(const QVector<TextColumn> &columns)
{
    struct Column {
        int pixels = 0;
        bool fits = false;
    };
    QVector<Column> fitted(columns.size());
    const auto fontOf = [&](int c, int row) { return fontAt(ownFont(columns[c][row].label), fitted[c].pixels); };
    const auto ownGeometry = [](const QLabel *label) { return label->property(ownGeometryProperty).toRect(); };
    // The width a row's label needs for all its texts at its column's size.
    const auto needed = [&](int c, int row) {
        const LabelTexts &l = columns[c][row];
        const Box box = boxOf(l.label, ownGeometry(l.label));
        return neededWidth(l.texts, fontOf(c, row), box, 4 * box.width + 1000);
    };

    // Each column at the largest size at which every label holds its texts
    // in its own width; else at the smallest, the labels then widening.
    for (int c = 0; c < columns.size(); ++c) {
        int largest = std::numeric_limits<int>::max(), smallest = 0;
        for (const LabelTexts &l : columns[c]) {
            rememberOwnLook(l.label);
            l.label->setProperty(wordBreaksProperty, QVariant());
            largest = std::min(largest, QFontInfo(ownFont(l.label)).pixelSize());
            smallest = std::max(smallest, smallestPixels(ownFont(l.label)));
        }
        for (fitted[c].pixels = largest; fitted[c].pixels >= smallest; --fitted[c].pixels) {
            bool all = true;
            for (int row = 0; row < columns[c].size() && all; ++row)
                all = needed(c, row) <= boxOf(columns[c][row].label, ownGeometry(columns[c][row].label)).width;
            if ((fitted[c].fits = all))
                break;
        }
        if (!fitted[c].fits)
            fitted[c].pixels = std::min(smallest, largest);
    }

    // Row by row, a label short of width takes what its row leaves empty:
    // first from the other labels, down to what they need themselves (the
    // nearest first), then from the gaps between them, down to minimumGap.
    // The row keeps its outer edges; a row with no label short of width
    // keeps its form (until a border moved elsewhere follows, below).
    constexpr int minimumGap = 8;
    int rows = 0;
    for (const TextColumn &column : columns)
        rows = std::max(rows, int(column.size()));
    QHash<const QLabel *, int> neededBy;
    for (int row = 0; row < rows; ++row) {
        QVector<int> in; // the columns with a label in this row, left to right
        QVector<QLabel *> labels;
        QVector<int> need;
        const auto measure = [&](int i) {
            return needed(in[i], row) + labels[i]->width() - labels[i]->contentsRect().width();
        };
        for (int c = 0; c < columns.size(); ++c) {
            if (row < columns[c].size()) {
                in << c;
                labels << columns[c][row].label;
                need << measure(labels.size() - 1);
            }
        }
        if (labels.isEmpty())
            continue;
        const auto shortOfWidth = [&](int i) { return need[i] > ownGeometry(labels[i]).width(); };
        // The widths and gaps the row's labels get; returns what is still missing.
        QVector<int> width, gap;
        const auto share = [&] {
            width.clear();
            gap.clear();
            int excess = ownGeometry(labels.front()).left() - ownGeometry(labels.back()).right() - 1;
            for (int i = 0; i < labels.size(); ++i) {
                width << std::max(ownGeometry(labels[i]).width(), need[i]);
                excess += width[i];
                if (i > 0) {
                    gap << ownGeometry(labels[i]).left() - ownGeometry(labels[i - 1]).right() - 1;
                    excess += gap.back();
                }
            }
            if (excess <= 0)
                return 0;
            QVector<int> donors; // the nearest to a label short of width first
            for (int i = 0; i < labels.size(); ++i)
                if (!shortOfWidth(i))
                    donors << i;
            const auto distance = [&](int i) {
                int nearest = std::numeric_limits<int>::max();
                for (int j = 0; j < labels.size(); ++j)
                    if (shortOfWidth(j))
                        nearest = std::min(nearest, std::abs(i - j));
                return nearest;
            };
            std::stable_sort(donors.begin(), donors.end(), [&](int a, int b) { return distance(a) < distance(b); });
            for (const int i : donors) {
                const int given = std::min(excess, width[i] - need[i]);
                width[i] -= given;
                excess -= given;
            }
            // The gaps evenly, a pixel at a time.
            for (bool narrowed = true; excess > 0 && narrowed;) {
                narrowed = false;
                for (int &g : gap) {
                    if (excess > 0 && g > minimumGap) {
                        --g;
                        --excess;
                        narrowed = true;
                    }
                }
            }
            return excess;
        };
        int missing = share();
        if (missing > 0) {
            // Japanese phrases too long for the room: between words as well.
            for (int i = 0; i < labels.size(); ++i) {
                if (shortOfWidth(i)) {
                    labels[i]->setProperty(wordBreaksProperty, true);
                    need[i] = measure(i);
                }
            }
            missing = share();
        }
        // Still not enough room: the claims give back what is missing, from
        // the right (those texts are then shortened).
        for (int i = labels.size() - 1; i >= 0 && missing > 0; --i) {
            const int back = std::min(missing, width[i] - ownGeometry(labels[i]).width());
            if (back > 0) {
                width[i] -= back;
                missing -= back;
            }
        }
        int left = ownGeometry(labels.front()).left();
        for (int i = 0; i < labels.size(); ++i) {
            QRect place = ownGeometry(labels[i]);
            place.moveLeft(left);
            place.setWidth(width[i]);
            labels[i]->setProperty(columnGeometryProperty, place);
            neededBy.insert(labels[i], need[i]);
            if (i < gap.size())
                left = place.right() + 1 + gap[i];
        }
    }

    // A border moved in one row moves in the others too where their texts
    // leave the room, so the columns stay as straight as they can.
    for (int c = 1; c < columns.size(); ++c) {
        const auto placeOf = [](const QLabel *label) { return label->property(columnGeometryProperty).toRect(); };
        int border = std::numeric_limits<int>::min();
        for (int row = 0; row < columns[c].size() && row < columns[c - 1].size(); ++row)
            border = std::max(border, placeOf(columns[c][row].label).left());
        for (int row = 0; row < columns[c].size() && row < columns[c - 1].size(); ++row) {
            QLabel *mine = columns[c][row].label, *before = columns[c - 1][row].label;
            QRect place = placeOf(mine), beforePlace = placeOf(before);
            const int shift = border - place.left();
            if (shift <= 0 || place.width() - shift < neededBy.value(mine))
                continue;
            place.setLeft(border);
            beforePlace.setRight(beforePlace.right() + shift);
            mine->setProperty(columnGeometryProperty, place);
            before->setProperty(columnGeometryProperty, beforePlace);
        }
    }

    // A column left ragged on its left but straight on its right (the states
    // before their icons) shows its texts flush right, so they still line up.
    for (int c = 0; c < columns.size(); ++c) {
        int leftMost = std::numeric_limits<int>::max(), leftLeast = std::numeric_limits<int>::min();
        int rightMost = leftMost, rightLeast = leftLeast;
        for (const LabelTexts &l : columns[c]) {
            const QRect place = l.label->property(columnGeometryProperty).toRect();
            leftMost = std::min(leftMost, place.left());
            leftLeast = std::max(leftLeast, place.left());
            rightMost = std::min(rightMost, place.right());
            rightLeast = std::max(rightLeast, place.right());
        }
        if (leftLeast - leftMost > 2 && rightLeast - rightMost <= 2)
            for (const LabelTexts &l : columns[c])
                l.label->setAlignment((l.label->alignment() & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight);
    }

    for (int c = 0; c < columns.size(); ++c) {
        for (int row = 0; row < columns[c].size(); ++row) {
            QLabel *label = columns[c][row].label;
            label->setProperty(columnFontProperty, fontOf(c, row));
            setFittedText(label, fittedText(label));
        }
    }
}

void setFittedText(QLabel *label, const QString &text)
{
    rememberOwnLook(label);
    const QFont own = ownFont(label);
    const QVariant columnFont = label->property(columnFontProperty);
    const QFont start = columnFont.isValid() ? columnFont.value<QFont>() : own;
    const QVariant columnGeometry = label->property(columnGeometryProperty);
    const QRect base = columnGeometry.isValid() ? columnGeometry.toRect()
                                                : label->property(ownGeometryProperty).toRect();
    const Box box = boxOf(label, base);

    // At the column's size; smaller only for a text it was not fitted for.
    QFont font = start;
    QStringList lines = layOut(text, font, box, box.width);
    for (int pixels = QFontInfo(start).pixelSize() - 1; lines.isEmpty() && pixels >= smallestPixels(own); --pixels) {
        font = fontAt(own, pixels);
        lines = layOut(text, font, box, box.width);
    }
    const bool whole = !lines.isEmpty();
    const QString shown = whole ? lines.join(QLatin1Char('\n')) : shortened(text, font, box);

    // Grown by the same amount above and below: the row's centre line stays.
    QRect geometry = base;
    const int needed = box.wrap ? wrappedSize(shown, font, box.width).height()
                                : (shown.contains(QLatin1Char('\n')) ? linesHeight(shown.split(QLatin1Char('\n')), font)
                                                                     : box.height);
    int extra = std::min(needed, box.tallest) - box.height;
    if (extra > 0) {
        extra += extra % 2;
        geometry.adjust(0, -extra / 2, 0, extra / 2);
    }

    if (label->font() != font)
        label->setFont(font);
    label->setWordWrap(box.wrap);
    if (label->geometry() != geometry)
        label->setGeometry(geometry);
    label->setProperty(textProperty, text);
    label->setProperty(shownProperty, shown);
    label->setText(shown);
    if (!whole) {
        label->setToolTip(text);
        label->setProperty(shortenedProperty, true);
    } else if (label->property(shortenedProperty).toBool()) {
        label->setToolTip(QString());
        label->setProperty(shortenedProperty, false);
    }
}

QString fittedText(const QLabel *label)
{
    // Unless someone set another text since.
    if (label->property(shownProperty).toString() != label->text())
        return label->text();
    return label->property(textProperty).toString();
}
