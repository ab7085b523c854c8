#pragma once

#include <QString>

// What the card itself remembers of the update it had last: the serial number and the package language the
// update was for, so that a later run (zelka-update update --cards auto) can bring it up to date again
// without being told. One small JSON file in the tool's own folder on the card, which the scanner never
// reads:
//
//   .zelka-update/last-update.json
//
//   {"format": "zelka-update-last-update", "formatVersion": 1, "serialNumber": "A1", "language": "EN"}
struct CLastUpdate {
    QString serialNumber;
    QString language;

    bool Known() const { return !serialNumber.isEmpty() && !language.isEmpty(); }
};

// Writes the record into the card's tool folder (made when missing), replacing any older one in one step: a
// reader finds the old record or the new one, never a part. False when it could not be written.
bool RememberLastUpdate(const QString& cardRoot, const CLastUpdate& update);

// The card's record; an unknown one (Known() false) when there is none, or when what is there is no record
// of this format (damaged, cut short, a later format, texts no serial number or language code can be).
CLastUpdate ReadLastUpdate(const QString& cardRoot);
