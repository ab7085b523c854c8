#pragma once

#include <QString>

class QWidget;

// Whether the card at cardRoot can be offered to be handed back: the root of a removable drive by mountinfo
// and sysfs (a folder of [CARD] extraRoots is no such drive). Asks nothing of the disk service.
bool CanOfferEject(const QString& cardRoot);

// Shows the final message of a task that changed the card. Where the card can be handed back
// (CanOfferEject), an "Eject card" button stands beside OK: pressed, it hands the card back through the disk
// service on a thread aside (EjectCard), the box waiting meanwhile, and the box then tells how that ended.
// True when the card root is no longer mounted once the box is closed: the card may be gone, and its root
// must not be used as the card any more.
bool ShowFinalMessageOfferingEject(QWidget* parent, const QString& text, const QString& cardRoot);
