#pragma once

#include <QDate>
#include <QString>

// The date stamp the update task leaves on the card after installing a common package: "update.log" in the
// card root holds the date as "%2d/%2d/%4d" (month, day, year), ten characters and nothing else. It is
// written into folder, the staging folder that goes onto the card. When the file cannot be written nothing is
// reported and nothing else changes.
void WriteUpdateLog(const QString& folder);

// The file's text for a date.
QByteArray UpdateLogText(const QDate& date);
