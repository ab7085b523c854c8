#include "core/ui_strings.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/program_folder.h"

#include <QFile>
#include <QHash>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// Built once at load and afterwards only read; the lock makes a reload (tests) safe against readers.
QReadWriteLock g_tableLock;
QHash<QString, QString> g_table;

QString FromXml(const xmlChar* text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// No network access and no entity loading: a string file needs neither.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool ParseTable(const QByteArray& bytes, QHash<QString, QString>* table) {
    xmlDocPtr document =
        xmlReadMemory(bytes.constData(), int(bytes.size()), "strings.xml", nullptr, kParseOptions);
    if (!document)
        return false;
    const xmlNode* root = xmlDocGetRootElement(document);
    for (const xmlNode* node = root ? root->children : nullptr; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        xmlChar* name = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("name"));
        if (!name)
            continue;
        const QString key = FromXml(name);
        xmlFree(name);
        if (table->contains(key))
            continue;
        xmlChar* content = xmlNodeGetContent(node);
        table->insert(key, content ? FromXml(content) : QString());
        xmlFree(content);
    }
    xmlFreeDoc(document);
    return true;
}

} // namespace

bool LoadStringTable(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QHash<QString, QString> table;
    if (!ParseTable(file.readAll(), &table))
        return false;
    QWriteLocker lock(&g_tableLock);
    g_table = std::move(table);
    return true;
}

QString BuiltinStringsResource() {
    return QStringLiteral(":/strings/en.xml");
}

void LoadStringFile(const QString& code) {
    g_uiLang = code;
    // The strings shipped with the program come first: beside a portable copy, then in an install's data
    // folder; then the current folder's, where the program's first versions looked.
    const QString file = QStringLiteral("Language/%1.xml").arg(code);
    for (const QString& folder :
         {ProgramFolder() + QLatin1Char('/'), InstalledDataFolder() + QLatin1Char('/'), QString()}) {
        if (LoadStringTable(folder + file))
            return;
    }
    g_uiLang = QStringLiteral("en");
    if (!LoadStringTable(BuiltinStringsResource())) {
        QWriteLocker lock(&g_tableLock);
        g_table.clear();
    }
}

QString LookupText(const QString& key) {
    QReadLocker lock(&g_tableLock);
    const auto found = g_table.constFind(key);
    return found == g_table.constEnd() ? QString::fromLatin1(kUndefinedText) : *found;
}

QString LookupText(const char* key) {
    return LookupText(QString::fromLatin1(key));
}
