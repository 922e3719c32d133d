#include "window/labelfit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

namespace {

// What the label looked like before it was first fitted.
constexpr const char *ownFontProperty = "orlenOwnFont";
constexpr const char *ownWrapProperty = "orlenOwnWordWrap";
// Set while the tooltip is ours (the whole of a shortened text).
constexpr const char *shortenedProperty = "orlenShortened";

const QChar ellipsis(0x2026);

bool fits(const QString &text, const QFont &font, bool wrap, const QRect &area)
{
    const QFontMetrics metrics(font);
    if (!wrap)
        return metrics.horizontalAdvance(text) <= area.width();
    const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::TextWordWrap, text);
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

void setFittedText(QLabel *label, const QString &text)
{
    if (!label->property(ownFontProperty).isValid()) {
        label->setProperty(ownFontProperty, label->font());
        label->setProperty(ownWrapProperty, label->wordWrap());
    }
    const QFont own = label->property(ownFontProperty).value<QFont>();
    const bool ownWrap = label->property(ownWrapProperty).toBool();
    const QRect area = label->contentsRect();

    // The largest size from the label's own down to the smallest that fits.
    QFont font = own;
    const auto largestFitting = [&](bool wrap) {
        font = own;
        if (fits(text, font, wrap, area))
            return true;
        for (int pixels = QFontInfo(own).pixelSize() - 1; pixels >= smallestTextPixels; --pixels) {
            font.setPixelSize(pixels);
            if (fits(text, font, wrap, area))
                return true;
        }
        return false;
    };
    bool wrap = ownWrap;
    bool fitted = largestFitting(wrap);
    // Only when no size fits on one line: wrapped within the label's height.
    if (!fitted && !ownWrap) {
        wrap = true;
        fitted = largestFitting(wrap);
        if (!fitted)
            wrap = false;
    }
    const QString shown = fitted ? text : shortened(text, font, wrap, area);

    if (label->font() != font)
        label->setFont(font);
    label->setWordWrap(wrap);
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
