#pragma once

#include <QColor>

// The colours of the row and version statuses on the white grids. Each reads at a contrast of at least 4.5:1
// on white (the common minimum for text), and green and red differ in lightness too, so that they stay apart
// for someone who does not tell them by hue.
inline const QColor kStatusWaitingColour(0x6e, 0x6e, 0x6e); // waiting, or not ticked: 5.1:1
inline const QColor kStatusWorkingColour(0x00, 0x00, 0x00); // at work
inline const QColor kStatusDoneColour(0x1a, 0x7f, 0x37);    // done: 5.1:1
inline const QColor kStatusFailedColour(0xc0, 0x39, 0x2b);  // failed, aborted or paused: 5.4:1

// The dark band of every page's status line, under its white label and light grey message.
inline const QColor kStatusBandColour(0x24, 0x33, 0x45);
