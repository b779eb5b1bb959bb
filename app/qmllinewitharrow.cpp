#include "app/qmllinewitharrow.h"

#include <QPainter>
#include <QPen>

QmlLineWithArrow::QmlLineWithArrow(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

void QmlLineWithArrow::setColor(QColor color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void QmlLineWithArrow::setPenWidth(double newWidth)
{
    if (m_penWidth == newWidth)
        return;
    m_penWidth = newWidth;
    emit penWidthChanged();
    update();
}

void QmlLineWithArrow::setArrowX(double arrowX)
{
    if (m_arrowX == arrowX)
        return;
    m_arrowX = arrowX;
    emit arrowXChanged(int(arrowX));
    update();
}

void QmlLineWithArrow::paint(QPainter *painter)
{
    painter->setPen(QPen(QBrush(m_color), m_penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setRenderHint(QPainter::Antialiasing, smooth());
    // In the item's own coordinates: the rule runs from its left edge to its
    // right edge, one pen width below its top; the notch's tip lies one pen
    // width above its bottom.
    const double w = width();
    const double h = height();
    const int lineY = int(m_penWidth);
    const int tipY = int(h - m_penWidth);
    if (m_penWidth <= m_arrowX && m_arrowX < w - m_penWidth) {
        const int left = int(m_arrowX - h);
        const int right = int(m_arrowX + h);
        const int tipX = int(m_arrowX);
        painter->drawLine(0, lineY, left, lineY);
        painter->drawLine(right, lineY, int(w), lineY);
        painter->drawLine(left, lineY, tipX, tipY);
        painter->drawLine(tipX, tipY, right, lineY);
    } else {
        painter->drawLine(0, lineY, int(w), lineY);
    }
}
