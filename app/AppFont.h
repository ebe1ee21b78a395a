#pragma once
#include <QFont>
#include <QStringList>

// The windows' font: a sans-serif face at 8 pt whose widths match the classic
// dialog font the window layouts were measured with, so every caption fits.
QFont dialogFont();
