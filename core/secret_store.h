#pragma once

#include <QString>

// Protects secrets kept in files (the remembered password) so that only the same user on the same machine
// can read them back: libsodium's secret box with a random key in $XDG_CONFIG_HOME/zelka-update/key
// (mode 0600, made on first use). The stored form is printable: "enc:" + base64 of nonce and box.

// The stored form of plain; empty when the key cannot be made or read.
QString ProtectSecret(const QString& plain);

// Whether stored carries the mark of the protected form.
bool IsProtectedSecret(const QString& stored);

// The plain text of a stored value. A value without the mark is a plain value from an older version and is
// returned as it is. A protected value that cannot be opened (another user's, a lost key, damage) gives
// empty and *ok false.
QString RecoverSecret(const QString& stored, bool* ok = nullptr);

// Where the key lives.
QString SecretKeyPath();
