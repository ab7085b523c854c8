#include "engine/last_update.h"

#include "core/program_folder.h"
#include "engine/card_manifest.h"
#include "install/file_operations.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

constexpr char kFormatName[] = "zelka-update-last-update";
constexpr int kFormatVersion = 1;
constexpr char kFileName[] = "last-update.json";
// A record is a few dozen bytes: anything much larger is no record of ours, and is not read whole.
constexpr qint64 kLargestRecord = 4096;
// Serial numbers and language codes are short printable texts; the server decides which are real.
constexpr qsizetype kLongestText = 64;

QString ToolFolder(const QString& cardRoot) {
    QString folder = cardRoot;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(kCardToolFolder) + QLatin1Char('/');
}

bool IsPlainText(const QString& text) {
    if (text.isEmpty() || text.size() > kLongestText)
        return false;
    for (const QChar character : text) {
        if (character.unicode() <= 0x20 || character.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool RememberLastUpdate(const QString& cardRoot, const CLastUpdate& update) {
    if (cardRoot.isEmpty() || !IsPlainText(update.serialNumber) || !IsPlainText(update.language))
        return false;
    const QString folder = ToolFolder(cardRoot);
    if (!CreateFolderBelow(cardRoot, folder))
        return false;
    const QJsonObject record{{QStringLiteral("format"), QLatin1String(kFormatName)},
                             {QStringLiteral("formatVersion"), kFormatVersion},
                             {QStringLiteral("serialNumber"), update.serialNumber},
                             {QStringLiteral("language"), update.language}};
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // Written whole beside its place and on the medium before the rename puts it there: a card pulled out
    // half-way keeps the record it had.
    const QString path = folder + QLatin1String(kFileName);
    const QString part = path + QStringLiteral(".part");
    const int descriptor = OpenFileForWriting(part);
    if (descriptor < 0)
        return false;
    bool written = WriteAll(descriptor, bytes.constData(), bytes.size()) && fsync(descriptor) == 0;
    written = close(descriptor) == 0 && written;
    if (written && RenameFile(part, path))
        return true;
    RemoveFile(part);
    return false;
}

CLastUpdate ReadLastUpdate(const QString& cardRoot) {
    if (cardRoot.isEmpty())
        return {};
    const QString path = ToolFolder(cardRoot) + QLatin1String(kFileName);
    // Only a plain file is opened: a folder or a named pipe of that name is no record, and a pipe would
    // keep the open waiting.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestRecord)
        return {};
    const QJsonObject record = QJsonDocument::fromJson(file.read(kLargestRecord)).object();
    if (record.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName) ||
        record.value(QStringLiteral("formatVersion")).toInt() != kFormatVersion)
        return {};
    CLastUpdate update{record.value(QStringLiteral("serialNumber")).toString(),
                       record.value(QStringLiteral("language")).toString()};
    if (!IsPlainText(update.serialNumber) || !IsPlainText(update.language))
        return {};
    return update;
}
