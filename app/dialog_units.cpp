#include "dialog_units.h"

#include <QFontMetrics>

#include <QtMath>

CDialogUnits::CDialogUnits(const QFont& font) {
  const QFontMetricsF metrics(font);
  // The average width is the mean advance of the 52 Latin letters, as dialog
  // templates have always been measured; Qt's averageCharWidth() comes from
  // the font's own table and varies too much between fonts. It is kept to a
  // fraction of a pixel, so that a template keeps its proportions exactly.
  const qreal letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_baseX = qMax<qreal>(1, letters / 52);
  m_baseY = qMax<qreal>(1, QFontMetrics(font).height());
}

int CDialogUnits::X(int units) const { return qRound(units * m_baseX / 4); }
int CDialogUnits::Y(int units) const { return qRound(units * m_baseY / 8); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
  // Both edges are converted, not the extent, so that adjacent template
  // rectangles stay adjacent after rounding.
  const int left = X(x), top = Y(y);
  return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}
