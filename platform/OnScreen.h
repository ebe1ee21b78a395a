#pragma once
// Windows that open at a designed screen position stay on the screen: the designed
// position holds where the whole frame fits in the available area of the screen the
// main window is on; otherwise the window moves just enough to fit.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QScreen;
class QWidget;

// Where a frame of this size goes: the designed top-left corner, pulled in just enough
// to put the frame inside the area; a frame larger than the area keeps its top-left
// corner on the area's top-left.
QPoint fittedPosition(QPoint designed, QSize frame, const QRect &area);

// Places the window at its current position (the designed one) or as near to it as fits,
// at every showing. screenOf names the screen to fit into (nullptr: the window's own).
void keepOnScreen(QWidget *window, std::function<QScreen *()> screenOf);
