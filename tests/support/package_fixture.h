#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <string>

// Files by their relative path ('/' between levels), with their content.
using Files = QMap<QString, QByteArray>;

// A 7z archive of the files, made with the console tool in workFolder; empty when the tool failed. With an
// itemMode, every file and folder is stored with that mode (0777, say). The switches go to the tool as well
// ("-m0=Copy", "-pSECRET", ...).
std::string SevenZipPackage(const QString& workFolder, const Files& files, int itemMode = 0,
                            const QStringList& switches = {});

// The files below folder, relative to it, sorted; at a card root the tool's own folder (kCardToolFolder) is
// left out, so that these lists are the scanner's layout, which the tool's folder is no part of.
QStringList FilesBelow(const QString& folder);
