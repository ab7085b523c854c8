#pragma once

#include <QString>
#include <QStringList>

// A small reader and writer of INI files in the plain form: "[SECTION]" lines and "key=value" lines.
// Section and key names match without regard to letter case, as the profile functions the format comes from
// do; lines it does not understand are kept as they are. The file is UTF-8.
class CIniFile {
public:
    explicit CIniFile(QString path);

    // Reads the file; a missing file, or anything that is not a regular file (a FIFO, say), is an empty one.
    void Load();
    // Writes the file through a temporary file and a rename. False when it cannot be written.
    bool Save() const;

    // The value of key in section, without blanks around it and without one pair of double quotes around
    // it; defaultValue when either is absent.
    QString Value(const QString& section, const QString& key, const QString& defaultValue = QString()) const;
    // Whether section holds key (with any value, an empty one too).
    bool HasKey(const QString& section, const QString& key) const;
    // The value read as a decimal integer, as the profile functions read it: optional sign and leading
    // digits; anything else (or an absent key) gives defaultValue when absent, 0 when unreadable.
    int IntValue(const QString& section, const QString& key, int defaultValue) const;
    // Sets key in section, adding the section and the key where needed.
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Removes key from section; nothing happens when it is absent.
    void RemoveKey(const QString& section, const QString& key);

private:
    qsizetype FindSection(const QString& section) const;
    qsizetype FindKey(qsizetype sectionLine, const QString& key) const;
    qsizetype SectionEnd(qsizetype sectionLine) const;

    QString m_path;
    QStringList m_lines;
};
