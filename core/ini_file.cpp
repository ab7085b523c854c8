#include "core/ini_file.h"

#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSectionLine(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.contains(QLatin1Char(']'));
}

QString SectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1).trimmed();
}

// The key of a "key=value" line, or empty for any other line.
QString KeyName(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0 || line.trimmed().startsWith(QLatin1Char(';')))
        return QString();
    return line.left(equals).trimmed();
}

// A value written as "text" is the text, as the usual INI readers take it; a lone quote stays.
QString WithoutQuotes(const QString& value) {
    const QLatin1Char quote('"');
    if (value.size() >= 2 && value.startsWith(quote) && value.endsWith(quote))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

CIniFile::CIniFile(QString path) : m_path(std::move(path)) {}

void CIniFile::Load() {
    m_lines.clear();
    // Only a regular file holds settings: opening a FIFO (or a device) without O_NONBLOCK would wait for a
    // writer for ever, and reading one could take without end.
    const int descriptor = open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0)
        return;
    // The descriptor is closed here, not by the file object: a close inside Qt is one that ThreadSanitizer
    // does not see, and the next folder or file a worker thread opens under the same number would look like
    // a race with this one.
    QFile file;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        close(descriptor);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    close(descriptor);
    QString text = QString::fromUtf8(bytes);
    text.remove(QLatin1Char('\r'));
    m_lines = text.split(QLatin1Char('\n'));
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

bool CIniFile::Save() const {
    // The user's configuration folder may not exist before the first setting is written.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QString text;
    for (const QString& line : m_lines)
        text += line + QLatin1String("\r\n");
    return WriteFileAtomically(m_path, text.toUtf8());
}

qsizetype CIniFile::FindSection(const QString& section) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (IsSectionLine(m_lines[i]) && SectionName(m_lines[i]).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype CIniFile::SectionEnd(qsizetype sectionLine) const {
    qsizetype end = sectionLine + 1;
    while (end < m_lines.size() && !IsSectionLine(m_lines[end]))
        ++end;
    return end;
}

qsizetype CIniFile::FindKey(qsizetype sectionLine, const QString& key) const {
    const qsizetype end = SectionEnd(sectionLine);
    for (qsizetype i = sectionLine + 1; i < end; ++i) {
        if (KeyName(m_lines[i]).compare(key, Qt::CaseInsensitive) == 0 && !KeyName(m_lines[i]).isEmpty())
            return i;
    }
    return -1;
}

QString CIniFile::Value(const QString& section, const QString& key, const QString& defaultValue) const {
    const qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0)
        return defaultValue;
    const qsizetype keyLine = FindKey(sectionLine, key);
    if (keyLine < 0)
        return defaultValue;
    const QString& line = m_lines[keyLine];
    return WithoutQuotes(line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed());
}

bool CIniFile::HasKey(const QString& section, const QString& key) const {
    const qsizetype sectionLine = FindSection(section);
    return sectionLine >= 0 && FindKey(sectionLine, key) >= 0;
}

int CIniFile::IntValue(const QString& section, const QString& key, int defaultValue) const {
    const qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0 || FindKey(sectionLine, key) < 0)
        return defaultValue;
    const QString text = Value(section, key);
    qsizetype length = 0;
    if (length < text.size() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')))
        ++length;
    while (length < text.size() && text[length].isDigit() && text[length].unicode() < 128)
        ++length;
    bool ok = false;
    const int value = text.left(length).toInt(&ok);
    return ok ? value : 0;
}

void CIniFile::SetValue(const QString& section, const QString& key, const QString& value) {
    const QString line = key + QLatin1Char('=') + value;
    qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0) {
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(line);
        return;
    }
    const qsizetype keyLine = FindKey(sectionLine, key);
    if (keyLine >= 0) {
        m_lines[keyLine] = line;
        return;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays there.
    qsizetype insertAt = SectionEnd(sectionLine);
    while (insertAt > sectionLine + 1 && m_lines[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    m_lines.insert(insertAt, line);
}

void CIniFile::RemoveKey(const QString& section, const QString& key) {
    const qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0)
        return;
    const qsizetype keyLine = FindKey(sectionLine, key);
    if (keyLine >= 0)
        m_lines.removeAt(keyLine);
}
