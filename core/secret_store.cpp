/*
 * Seals a text with a key kept in a file and opens it again. Both directions get the key through
 * LoadKey, but only sealing may create it. The mark in front of a stored value decides whether
 * RecoverSecret opens it or returns it unchanged.
 */
#include "core/secret_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kMark("enc:");

QString ConfigFolder() {
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    if (!configHome.isEmpty())
        return QString::fromLocal8Bit(configHome) + QStringLiteral("/zelka-update");
    return QDir::homePath() + QStringLiteral("/.config/zelka-update");
}

bool ReadKey(QByteArray* key) {
    QFile file(SecretKeyPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *key = file.read(crypto_secretbox_KEYBYTES + 1);
    // ReadKey asks for one byte more than a key has, so a file that is too long is refused like
    // one that is too short.
    return key->size() == crypto_secretbox_KEYBYTES;
}

// Makes the key file with a fresh random key, unless another process made it first.
bool CreateKey() {
    if (!QDir().mkpath(ConfigFolder()))
        return false;
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    const QByteArray path = QFile::encodeName(SecretKeyPath());
    // O_EXCL makes the existence test and the creation one step, so an existing key, which older
    // values depend on, is never overwritten.
    const int descriptor = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return errno == EEXIST;
    const bool written = write(descriptor, key.constData(), size_t(key.size())) == key.size();
    close(descriptor);
    // A partial key left behind would make every later O_EXCL creation stop at EEXIST.
    if (!written)
        unlink(path.constData());
    sodium_memzero(key.data(), size_t(key.size()));
    return written;
}

bool LoadKey(QByteArray* key, bool createWhenMissing) {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return false;
    if (ReadKey(key))
        return true;
    // The key is read back from the file, so a process that lost the race to create it uses the
    // winner's key.
    return createWhenMissing && CreateKey() && ReadKey(key);
}

} // namespace

QString SecretKeyPath() {
    return ConfigFolder() + QStringLiteral("/key");
}

bool IsProtectedSecret(const QString& stored) {
    return stored.startsWith(kMark);
}

QString ProtectSecret(const QString& plain) {
    QByteArray key;
    if (!LoadKey(&key, true))
        return QString();
    const QByteArray message = plain.toUtf8();
    // Nonce (24 bytes), tag (16), then the ciphertext: a 5-byte text gives 45 bytes, or 60 base64
    // characters.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(),
                      Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under one key; a fresh one also makes equal texts look different
    // when stored.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
                          nonce, reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    return kMark + QString::fromLatin1(sealed.toBase64());
}

QString RecoverSecret(const QString& stored, bool* ok) {
    if (ok)
        *ok = true;
    if (!IsProtectedSecret(stored))
        return stored;
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(kMark.size()).toLatin1());
    QByteArray key;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The size test comes first because a shorter value would give the message a negative size. No
    // key is created here, since a new one could not open an old value.
    if (sealed.size() >= overhead && LoadKey(&key, false)) {
        QByteArray message(sealed.size() - overhead, Qt::Uninitialized);
        const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
        const bool opened =
            crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                       nonce + crypto_secretbox_NONCEBYTES,
                                       size_t(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
        sodium_memzero(key.data(), size_t(key.size()));
        if (opened)
            return QString::fromUtf8(message);
    }
    if (ok)
        *ok = false;
    return QString();
}
