/*
 * Works out a panel's drop shadow once and reuses it on later paints. The blurred, tinted shadow
 * image is kept in device pixels with the painter transform, pixel ratio and source bounding
 * rectangle it was made for; a paint rebuilds it when any of these differ or the cache is empty. A
 * change of offset, blur radius, colour or source empties the cache.
 */
#include "window/panelshadow.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

QT_BEGIN_NAMESPACE
// The blur the plain effect itself uses (exported by Qt Widgets, not
// declared in a public header): the same function gives the same pixels.
void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality, bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

PanelShadow::PanelShadow(QObject *parent)
    : QGraphicsDropShadowEffect(parent)
{
    // Each shadow setting the cached image depends on empties it, so the next paint rebuilds it.
    connect(this, &QGraphicsDropShadowEffect::offsetChanged, this, &PanelShadow::forget);
    connect(this, &QGraphicsDropShadowEffect::blurRadiusChanged, this, &PanelShadow::forget);
    connect(this, &QGraphicsDropShadowEffect::colorChanged, this, &PanelShadow::forget);
}

void PanelShadow::sourceChanged(ChangeFlags flags)
{
    forget();
    QGraphicsDropShadowEffect::sourceChanged(flags);
}

void PanelShadow::draw(QPainter *painter)
{
    // With no blur and no offset nothing is cached and the source is drawn alone.
    if (blurRadius() <= 0 && offset().isNull()) {
        drawSource(painter);
        return;
    }
    const QTransform transform = painter->worldTransform();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRectF outline = sourceBoundingRect(Qt::LogicalCoordinates);
    if (shadow.isNull() || transform != castWith || ratio != castRatio || outline != castFor) {
        // The steps of the plain effect's filter, up to drawing the shadow.
        QPoint at;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
        if (source.isNull())
            return;
        QImage alpha(source.size(), QImage::Format_ARGB32_Premultiplied);
        alpha.setDevicePixelRatio(source.devicePixelRatioF());
        alpha.fill(0);
        QPainter alphaPainter(&alpha);
        alphaPainter.setCompositionMode(QPainter::CompositionMode_Source);
        // The offset is applied here, so the shadow sits shifted within the padded image.
        alphaPainter.drawPixmap(offset(), source);
        alphaPainter.end();

        QImage blurred(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(source.devicePixelRatioF());
        blurred.fill(0);
        QPainter blurPainter(&blurred);
        qt_blurImage(&blurPainter, alpha, blurRadius(), false, true);
        blurPainter.end();

        QPainter colourPainter(&blurred);
        // SourceIn keeps the blurred alpha and takes the colour from color().
        colourPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        colourPainter.fillRect(blurred.rect(), color());
        colourPainter.end();

        shadow = std::move(blurred);
        shadowAt = at;
        castWith = transform;
        castRatio = ratio;
        castFor = outline;
    }
    // shadowAt is in device coordinates, so the shadow is drawn with no transform, which is then
    // restored for the source.
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPointF(shadowAt), shadow);
    painter->setWorldTransform(transform);
    // Only what is to be repainted, straight onto the device.
    drawSource(painter);
}
