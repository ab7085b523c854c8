#pragma once

#include "core/language.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>

class CWebSession;

// One member's working session with the update server, and the card the work is for: what the login
// answered and what the user chose since. Every server call, task and card operation receives it; nothing
// below the front ends keeps one of its own. The desktop program keeps its one session in its application
// object, the command line keeps its own, and tests build one. A task works on a copy taken when it starts,
// so that the page may change its own meanwhile.
struct CSession {
    QString userName;          // the member account of the login
    QString password;          // its password: kept in memory only, never written anywhere
    QString token;             // the session token of the login
    int32_t memberId = 0;      // the member number of the login or of the user information call
    int32_t identity = 0;      // the account kind; kDealerIdentity marks a dealer account
    QStringList serialNumbers; // the account's scanner serial numbers, in the login answer's order
    QString selectedSn;        // the serial number the work is for; sent by every call naming one
    int32_t region = 2;        // sent as region=
    QString packageLang = QStringLiteral("en"); // the language of the versions on the card ("data." + it)
    QString cardRoot;                           // the SD card's root folder; set only through SetSdCardRoot
    QVector<CPackageLanguage> languages;        // the package languages the server lists for selectedSn
    QString regionHost; // the server host of the region, chosen when the login starts (ChooseServerForLogin)
    // The base address of every server call, fixed when the login starts (ChooseServerForLogin, or the
    // command line's --server); empty: the settings' (ServerBaseUrl) at each call.
    QString baseUrl;
    // The HTTP session that keeps the login's cookies for the account page reader (server/web_session.h), or
    // none. The copies of one session share it, so that a page read on a copy is the logged-in member's; it
    // is released with the last copy that holds it.
    std::shared_ptr<CWebSession> web;

    bool IsDealer() const;
};

// The account kind of a dealer.
inline constexpr int32_t kDealerIdentity = 2;

inline bool CSession::IsDealer() const {
    return identity == kDealerIdentity;
}
