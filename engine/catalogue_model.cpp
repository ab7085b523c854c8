#include "engine/catalogue_model.h"

#include "core/safe_path.h"
#include "core/session.h"
#include "engine/card_store.h"
#include "engine/package_cache.h"
#include "server/catalogue_calls.h"
#include "server/http_transport.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <json/json.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

namespace {

// Entries are read leniently, member by member, unlike the answer envelope (server/json_answer.h), where a
// member of the wrong type makes the whole answer unreadable: one odd entry must not cost the user the rest
// of the catalogue.

// The member of an object, or nullptr when the value is no object or lacks it. JsonCpp throws when members
// are asked of a value of another type, so every lookup goes through here.
const Json::Value* EntryMember(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

QString EntryText(const Json::Value& object, const char* key) {
    const Json::Value* value = EntryMember(object, key);
    const char* begin = nullptr;
    const char* end = nullptr;
    // Asking for begin and end, not a C string, keeps a zero byte inside the text from cutting it
    // short.
    if (!value || !value->isString() || !value->getString(&begin, &end))
        return QString();
    // Stateless makes a character cut off at the end of the text count as an error instead of
    // being held back for more input. hasError means something only after the conversion to
    // QString has run the decoder.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(begin, end - begin));
    return decoder.hasError() ? QString() : text;
}

int32_t EntryInteger(const Json::Value& object, const char* key) {
    const Json::Value* value = EntryMember(object, key);
    // isInt checks the range too, so 3000000000 reads as 0 and asInt is not reached, which would
    // throw.
    return (value && value->isInt()) ? value->asInt() : 0;
}

// The elements of an array member; none when it is missing or of another type.
QVector<const Json::Value*> EntryArray(const Json::Value& object, const char* key) {
    // The pointers reach into object itself and hold only while it lives unchanged.
    QVector<const Json::Value*> elements;
    const Json::Value* value = EntryMember(object, key);
    if (!value || !value->isArray())
        return elements;
    for (Json::ArrayIndex i = 0; i < value->size(); ++i)
        elements.append(&(*value)[i]);
    return elements;
}

// A version text becomes the name of one folder below the brand's folder (the installed test, version
// management). An empty text names no folder and harms nothing.
bool IsUsableVersionText(const QString& version) {
    return version.isEmpty() || IsSafeSingleName(version);
}

QVector<CPackageVersion> VersionsOfEntry(const Json::Value& entry, const char* key, bool forBrand) {
    QVector<CPackageVersion> versions;
    for (const Json::Value* element : EntryArray(entry, key)) {
        if (!element->isObject())
            continue;
        CPackageVersion version(*element);
        if (forBrand && !IsUsableVersionText(version.m_version)) {
            qDebug("catalogue: version \"%s\" dropped: it would name a folder outside its brand",
                   qUtf8Printable(version.m_version));
            continue;
        }
        versions.append(version);
    }
    SortNewestFirst(versions);
    return versions;
}

void ChoicesOf(const QVector<CPackageVersion>& versions, QStringList& choices) {
    choices.clear();
    for (const CPackageVersion& version : versions)
        choices.append(version.m_version + QStringLiteral(" | ") + version.m_publishTime);
}

CPackageVersion* FindExactly(QVector<CPackageVersion>& versions, const QString& name) {
    for (CPackageVersion& version : versions) {
        if (version.m_version == name)
            return &version;
    }
    return nullptr;
}

const CPackageVersion* FindExactly(const QVector<CPackageVersion>& versions, const QString& name) {
    return FindExactly(const_cast<QVector<CPackageVersion>&>(versions), name);
}

CPackageFetch DownloadOne(const CSession& session, QVector<CPackageVersion>& versions, const QString& name,
                          const QString& file, const DownloadProgressFn& progress,
                          const PackageNoticeFn& notice) {
    if (versions.isEmpty())
        return {};
    CPackageVersion* version = name.isEmpty() ? &versions.first() : FindExactly(versions, name);
    return version ? version->Download(session, file, progress, notice) : CPackageFetch();
}

void Mark(QVector<CPackageVersion>& versions, const QString& name, int mark) {
    if (CPackageVersion* version = FindExactly(versions, name))
        version->m_installed = mark;
}

// Made on the first call and kept until the program ends. Should newlocale fail, the null result
// is kept as well, and VersionNumber parses in the current locale instead.
locale_t NumberLocale() {
    // The program runs in the user's locale, where the decimal point may be a comma; versions always use '.'.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return cLocale;
}

} // namespace

// The parser takes whatever wcstod does, so an exponent counts: "V1e2" is 100. Only one leading
// letter is dropped; "VV2" leaves "V2", in which no number is found.
float VersionNumber(const QString& version) {
    QString rest = version;
    if (rest.startsWith(QLatin1Char('v')) || rest.startsWith(QLatin1Char('V')))
        rest.remove(0, 1);
    const std::wstring wide = rest.toStdWString();
    const locale_t locale = NumberLocale();
    const double value =
        locale ? wcstod_l(wide.c_str(), nullptr, locale) : std::wcstod(wide.c_str(), nullptr);
    // NaN is neither above nor below any number, so it would pass as equal to both 1 and 2, which
    // are not equal to each other; std::sort must not be given such an order.
    if (std::isnan(value))
        return 0;
    // A double beyond the float range would not convert; it is as far as a float can go.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    // Rounding to a float can make close numbers equal: 16777217 becomes 16777216.
    return float(value);
}

CPackageVersion::CPackageVersion(const Json::Value& entry)
    : m_version(EntryText(entry, "version")), m_publishTime(EntryText(entry, "publishTime")),
      m_path(EntryText(entry, "path")) {}

CPackageVersion::CPackageVersion(const QString& versionName) : m_version(versionName) {}

bool CPackageVersion::IsNewerThan(const CPackageVersion& other) const {
    return VersionNumber(m_version) > VersionNumber(other.m_version);
}

CPackageFetch CPackageVersion::Download(const CSession& session, const QString& file,
                                        const DownloadProgressFn& progress, const PackageNoticeFn& notice) {
    if (QFileInfo::exists(file))
        QFile::remove(file);
    CPackageFetch fetch;
    const CCallResult asked = GetDownloadUrl(session, m_path, m_downloadUrl);
    if (m_downloadUrl.isEmpty()) {
        if (asked.kind == CCallResult::Kind::NoAnswer)
            fetch.serverUnreachable = asked.detail;
        return fetch;
    }
    fetch.address = m_downloadUrl.contains(QLatin1String("http")) ? m_downloadUrl
                                                                  : QStringLiteral("http://") + m_downloadUrl;
    fetch.fetched = FetchPackage(fetch.address, file, progress, notice, &fetch.writeError);
    return fetch;
}

void SortNewestFirst(QVector<CPackageVersion>& versions) {
    std::sort(versions.begin(), versions.end(),
              [](const CPackageVersion& first, const CPackageVersion& second) {
                  return first.IsNewerThan(second);
              });
}

bool CBrand::FromEntry(const Json::Value& entry, const CSession& session, CBrand& brand) {
    if (!entry.isObject()) {
        qDebug("catalogue: brand entry dropped: not an object");
        return false;
    }
    brand = CBrand();
    brand.m_path = EntryText(entry, "path");
    brand.m_name = EntryText(entry, "carKindName");
    if (!IsSafeRelativeName(brand.m_path)) {
        qDebug("catalogue: brand \"%s\" dropped: its path \"%s\" would lie outside CarDB",
               qUtf8Printable(brand.m_name), qUtf8Printable(brand.m_path));
        return false;
    }
    brand.m_serverVersions = VersionsOfEntry(entry, "carKindFiles", true);
    brand.LoadLocalVersions(session.cardRoot);
    return true;
}

void CBrand::LoadLocalVersions(const QString& cardRoot) {
    m_localVersions.clear();
    for (const QString& name : ScanLocalVersions(cardRoot, m_path))
        m_localVersions.append(CPackageVersion(name));
    SortNewestFirst(m_localVersions);
    m_newestLeftUnfinished = !m_serverVersions.isEmpty() &&
                             IsLeftUnfinishedOnCard(cardRoot, m_path, m_serverVersions.first().m_version);
}

bool CBrand::NeedsUpdate() const {
    if (m_serverVersions.isEmpty())
        return false;
    return m_localVersions.isEmpty() || m_serverVersions.first().IsNewerThan(m_localVersions.first()) ||
           m_newestLeftUnfinished;
}

void CBrand::VersionChoices(QStringList& choices) const {
    ChoicesOf(m_serverVersions, choices);
}

CPackageFetch CBrand::DownloadVersion(const CSession& session, const QString& version, const QString& file,
                                      const DownloadProgressFn& progress, const PackageNoticeFn& notice) {
    return DownloadOne(session, m_serverVersions, version, file, progress, notice);
}

bool CBrand::IsVersionInstalled(const CSession& session, const QString& version) const {
    return FindExactly(m_serverVersions, version) && IsInstalledOnCard(session, m_path, version);
}

void CBrand::MarkVersion(const QString& version, int mark) {
    Mark(m_serverVersions, version, mark);
}

bool CCommonPackage::FromEntry(const Json::Value& entry, CCommonPackage& package) {
    if (!entry.isObject()) {
        qDebug("catalogue: common package entry dropped: not an object");
        return false;
    }
    package = CCommonPackage();
    package.m_name = EntryText(entry, "name");
    package.m_productInfoId = EntryInteger(entry, "productInfoID");
    package.m_serverVersions = VersionsOfEntry(entry, "vers", false);
    return true;
}

bool CCommonPackage::NeedsUpdate() const {
    return m_name != QLatin1String("ecudata") && !m_serverVersions.isEmpty();
}

void CCommonPackage::VersionChoices(QStringList& choices) const {
    ChoicesOf(m_serverVersions, choices);
}

CPackageFetch CCommonPackage::DownloadVersion(const CSession& session, const QString& version,
                                              const QString& file, const DownloadProgressFn& progress,
                                              const PackageNoticeFn& notice) {
    return DownloadOne(session, m_serverVersions, version, file, progress, notice);
}

bool CCommonPackage::IsVersionInstalled(const QString& version) const {
    const CPackageVersion* found = FindExactly(m_serverVersions, version);
    return found && found->m_installed != 0;
}

void CCommonPackage::MarkVersion(const QString& version, int mark) {
    Mark(m_serverVersions, version, mark);
}

void CCatalogue::Clear() {
    m_brands.clear();
    m_packages.clear();
    m_menuProductInfoId = 0;
}

int CCatalogue::EntryCount() const {
    return int(m_brands.size() + m_packages.size());
}
