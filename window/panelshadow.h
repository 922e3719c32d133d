// The panel's drop shadow, cast once.
#pragma once

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QRectF>
#include <QTransform>

// Looks exactly like QGraphicsDropShadowEffect, but the shadow is worked out
// only when the panel's outline may have changed (first paint, new size, new
// shadow settings, another device), not at every change inside it: the plain effect renders
// the whole panel with every child into a pixmap and blurs it for each label
// that changes, while this one lets a change repaint only its own area. The
// shadow depends on nothing but the panel's outline, which nothing inside
// changes (every child lies within it).
class PanelShadow : public QGraphicsDropShadowEffect
{
    Q_OBJECT

public:
    explicit PanelShadow(QObject *parent = nullptr);

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void forget() { shadow = QImage(); }

    QImage shadow;       // in device pixels, as the plain effect draws it
    QPoint shadowAt;     // its place on the device
    QTransform castWith; // the painter's transform it was worked out for
    qreal castRatio = 0; // and the device's pixel ratio
    QRectF castFor;      // and the panel's size
};
