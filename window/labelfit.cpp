#include "window/labelfit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

#include <algorithm>

namespace {

// What the label looked like before it was first fitted.
constexpr const char *ownFontProperty = "orlenOwnFont";
constexpr const char *ownWrapProperty = "orlenOwnWordWrap";
constexpr const char *ownGeometryProperty = "orlenOwnGeometry";
// How far the label may grow above and below its own geometry (each side).
constexpr const char *growthProperty = "orlenGrowth";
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

QRect wrappedSize(const QString &text, const QFont &font, int width)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
}

bool fits(const QString &text, const QFont &font, bool wrap, const QRect &area)
{
    if (!wrap)
        return QFontMetrics(font).horizontalAdvance(text) <= area.width();
    const QRect needed = wrappedSize(text, font, area.width());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

// The longest start of the text that fits with "…" after it.
QString shortened(const QString &text, const QFont &font, bool wrap, const QRect &area)
{
    if (!wrap)
        return QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width());
    for (int length = text.size() - 1; length > 0; --length) {
        const QString candidate = text.left(length).trimmed() + ellipsis;
        if (fits(candidate, font, wrap, area))
            return candidate;
    }
    return QString(ellipsis);
}

} // namespace

void setTextRoom(QLabel *label, int top, int bottom)
{
    rememberOwnLook(label);
    const QRect own = label->property(ownGeometryProperty).toRect();
    label->setProperty(growthProperty, std::max(0, std::min(own.top() - top, bottom - own.bottom())));
}

void setFittedText(QLabel *label, const QString &text)
{
    rememberOwnLook(label);
    const QFont own = label->property(ownFontProperty).value<QFont>();
    const bool ownWrap = label->property(ownWrapProperty).toBool();
    const QRect ownGeometry = label->property(ownGeometryProperty).toRect();
    const int growth = label->property(growthProperty).toInt();

    // The text's area at the label's own height, and at the most it may grow to.
    const int margins = label->height() - label->contentsRect().height();
    const QRect area(0, 0, label->contentsRect().width(), ownGeometry.height() - margins);
    const QRect tallest = area.adjusted(0, 0, 0, 2 * growth);

    // The largest size from the label's own down to the smallest that fits.
    QFont font = own;
    const auto largestFitting = [&](bool wrap, const QRect &within) {
        font = own;
        if (fits(text, font, wrap, within))
            return true;
        for (int pixels = QFontInfo(own).pixelSize() - 1; pixels >= smallestTextPixels; --pixels) {
            font.setPixelSize(pixels);
            if (fits(text, font, wrap, within))
                return true;
        }
        return false;
    };
    bool wrap = ownWrap;
    bool fitted = largestFitting(wrap, ownWrap ? tallest : area);
    // Only when no size fits on one line: wrapped, the label as tall as needed.
    if (!fitted && !ownWrap) {
        wrap = true;
        fitted = largestFitting(wrap, tallest);
        if (!fitted)
            wrap = false;
    }
    const QString shown = fitted ? text : shortened(text, font, wrap, area);

    // Grown by the same amount above and below: the row's centre line stays.
    QRect geometry = ownGeometry;
    if (fitted && wrap) {
        int extra = wrappedSize(text, font, area.width()).height() - area.height();
        if (extra > 0) {
            extra += extra % 2;
            geometry.adjust(0, -extra / 2, 0, extra / 2);
        }
    }

    if (label->font() != font)
        label->setFont(font);
    label->setWordWrap(wrap);
    if (label->geometry() != geometry)
        label->setGeometry(geometry);
    label->setText(shown);
    if (!fitted) {
        label->setToolTip(text);
        label->setProperty(shortenedProperty, true);
    } else if (label->property(shortenedProperty).toBool()) {
        label->setToolTip(QString());
        label->setProperty(shortenedProperty, false);
    }
}

bool textFits(const QLabel *label)
{
    return fits(label->text(), label->font(), label->wordWrap(), label->contentsRect());
}
