/*
 * Places, sizes and paints the QML line item. Each end-point or pen-width setter recomputes the
 * item's position and size in its parent through updateGeometry(), emits its signal and schedules
 * a repaint. paint() shifts the end points by the same origin(), so the line lands inside the
 * item. The colour setter skips the geometry step, since colour does not change the bounds.
 */
#include "app/qmlline.h"

#include <QPainter>
#include <QPen>

QmlLine::QmlLine(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

QPoint QmlLine::origin() const
{
    // Integer halving: with pen width 3 the margin is 1, so a line from (10,20) to (4,8) puts the
    // item at (3,7).
    return QPoint(qMin(m_x1, m_x2) - m_penWidth / 2, qMin(m_y1, m_y2) - m_penWidth / 2);
}

void QmlLine::updateGeometry()
{
    const QPoint corner = origin();
    setX(corner.x());
    setY(corner.y());
    // For that line with width 3, the item is 9 by 15.
    setWidth(qAbs(m_x2 - m_x1) + m_penWidth);
    setHeight(qAbs(m_y2 - m_y1) + m_penWidth);
}

void QmlLine::setX1(int x1)
{
    if (m_x1 == x1)
        return;
    m_x1 = x1;
    updateGeometry();
    emit x1Changed();
    update();
}

void QmlLine::setY1(int y1)
{
    if (m_y1 == y1)
        return;
    m_y1 = y1;
    updateGeometry();
    emit y1Changed();
    update();
}

void QmlLine::setX2(int x2)
{
    if (m_x2 == x2)
        return;
    m_x2 = x2;
    updateGeometry();
    emit x2Changed();
    update();
}

void QmlLine::setY2(int y2)
{
    if (m_y2 == y2)
        return;
    m_y2 = y2;
    updateGeometry();
    emit y2Changed();
    update();
}

void QmlLine::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void QmlLine::setPenWidth(int penWidth)
{
    if (m_penWidth == penWidth)
        return;
    m_penWidth = penWidth;
    updateGeometry();
    emit penWidthChanged();
    update();
}

void QmlLine::paint(QPainter *painter)
{
    painter->setPen(QPen(QBrush(m_color), m_penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setRenderHint(QPainter::Antialiasing, smooth());
    // The end points are given in the parent's coordinates; the painted area
    // is the item's own, which begins at origin().
    const QPoint corner = origin();
    painter->drawLine(QPoint(m_x1, m_y1) - corner, QPoint(m_x2, m_y2) - corner);
}
