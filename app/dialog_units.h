// Dialog units: the font-relative measure that dialog templates are laid out
// in. A horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its line height, so a template keeps its
// proportions whatever font and screen resolution the dialog meets.
#pragma once

#include <QFont>
#include <QRect>

class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  // Pixels of `units` horizontal or vertical dialog units, rounded to nearest.
  int X(int units) const;
  int Y(int units) const;
  // A template rectangle (left, top, width, height in dialog units) in pixels.
  QRect Rect(int x, int y, int width, int height) const;

 private:
  qreal m_baseX;  // average character width, pixels
  qreal m_baseY;  // line height, pixels
};
