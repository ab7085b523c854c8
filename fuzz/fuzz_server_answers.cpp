// Feeds one answer body to every server call, and the entries of the list calls to the catalogue model:
// the login, the language list, the catalogue and common package lists, the download address, the menu
// configuration, the custom files and the account calls. The transfers are answered by the transport's test
// hook, so nothing is fetched. Whatever the body, no call may crash, hang or leak, nothing may be written
// outside the staging folder, and no answer file may stay behind.

#include "fuzz_support.h"

#include "core/session.h"
#include "engine/catalogue_model.h"
#include "server/account_calls.h"
#include "server/catalogue_calls.h"
#include "server/http_transport.h"
#include "server/login_calls.h"

#include <QStringList>

#include <json/value.h>

namespace {

QByteArray g_body;

void ReadEveryBrand(const CSession& session, const Json::Value& entries) {
    for (const Json::Value& entry : entries) {
        CBrand brand;
        if (!CBrand::FromEntry(entry, session, brand))
            continue;
        QStringList choices;
        brand.VersionChoices(choices);
        brand.NeedsUpdate();
        if (!brand.m_serverVersions.isEmpty())
            brand.IsVersionInstalled(session, brand.m_serverVersions.first().m_version);
    }
}

void ReadEveryPackage(const Json::Value& entries) {
    for (const Json::Value& entry : entries) {
        CCommonPackage package;
        if (!CCommonPackage::FromEntry(entry, package))
            continue;
        QStringList choices;
        package.VersionChoices(choices);
        package.NeedsUpdate();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzEnvironment();
    SetFetchHookForTesting([](const QString&, QByteArray& body, long& status) {
        body = g_body;
        status = 200;
        return true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString card = FreshTargetFolder(QStringLiteral("card"));
    const QString staging = FreshTargetFolder(QStringLiteral("staging"));
    CSession session;
    session.cardRoot = card;

    // Whatever the calls end with is beside the point here: only what they leave behind is checked.
    static_cast<void>(Login(QStringLiteral("mechanic"), QStringLiteral("wrench"), session));
    static_cast<void>(ListLanguages(session));
    Json::Value entries;
    if (ListCatalogue(session, QStringLiteral("1033"), entries).Succeeded())
        ReadEveryBrand(session, entries);
    if (ListCommonFiles(session, QStringLiteral("1033"), entries).Succeeded())
        ReadEveryPackage(entries);
    QString address;
    static_cast<void>(GetDownloadUrl(session, QStringLiteral("brands/alpha/V1.0.7z"), address));
    static_cast<void>(GetMenuConfig(session, 7, QStringLiteral("en"), staging));
    static_cast<void>(GetCustomFiles(session, staging));
    CAccountData account;
    static_cast<void>(FetchUserInfo(session, QStringLiteral("mechanic"), QStringLiteral("wrench"), account));
    static_cast<void>(UpdateUserInfo(session, QStringLiteral("Jo"), QStringLiteral("0123"),
                                     QStringLiteral("jo@example.com"), QStringLiteral("Main St 1")));
    static_cast<void>(ChangePassword(session, QStringLiteral("old"), QStringLiteral("new")));
    static_cast<void>(ResetPasswordByDealer(session, QStringLiteral("A1")));

    CheckOnlyInside({card, staging});
    CheckNoTemporaryFileLeft();
    return 0;
}
