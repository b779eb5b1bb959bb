#pragma once

#include <QColor>
#include <QQuickPaintedItem>

// A horizontal rule for QML ("LineWithArrow" in "CustomComponents" 1.0) with an
// optional downward notch centred on arrowX, as wide on each side as the item
// is high. The QML that uses it places and sizes it; it draws in its own
// coordinates. GUI thread only.
class QmlLineWithArrow : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(double arrowX READ arrowX WRITE setArrowX NOTIFY arrowXChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double penWidth READ penWidth WRITE setPenWidth NOTIFY penWidthChanged)

public:
    explicit QmlLineWithArrow(QQuickItem *parent = nullptr);

    double arrowX() const { return m_arrowX; }
    QColor color() const { return m_color; }
    double penWidth() const { return m_penWidth; }

    void paint(QPainter *painter) override;

public slots:
    void setColor(QColor color);
    void setPenWidth(double newWidth);
    void setArrowX(double arrowX);

signals:
    void arrowXChanged(int arrowX);
    void colorChanged();
    void penWidthChanged();

private:
    // Negative: no notch, a plain rule.
    double m_arrowX = -1.0;
    QColor m_color = Qt::black;
    double m_penWidth = 1.0;
};
