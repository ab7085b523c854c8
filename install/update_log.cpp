/*
 * Formats a date as fixed-width text and writes it into a folder, deleting the file again when the
 * write or the close fails.
 */
#include "install/update_log.h"

#include "core/safe_path.h"
#include "install/file_operations.h"

#include <cstdio>
#include <unistd.h>

QByteArray UpdateLogText(const QDate& date) {
    char text[32];
    // %2d pads with blanks, not zeros: 5 March 2024 becomes " 3/ 5/2024".
    const int length = std::snprintf(text, sizeof text, "%2d/%2d/%4d", date.month(), date.day(), date.year());
    return QByteArray(text, length);
}

void WriteUpdateLog(const QString& folder) {
    if (folder.isEmpty())
        return;
    const QByteArray text = UpdateLogText(QDate::currentDate());
    const int output = OpenFileForWriting(JoinSafely(folder, QStringLiteral("update.log")));
    if (output < 0)
        return;
    const bool written = WriteAll(output, text.constData(), text.size());
    // A stamp cut short must not go onto the card.
    if (close(output) != 0 || !written)
        RemoveFile(JoinSafely(folder, QStringLiteral("update.log")));
}
