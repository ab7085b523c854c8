#pragma once

#include "core/language.h"
#include "platform/task_control.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>

// The state that the whole process shares. It has no lock: each field has one writer at a time, because the
// login fields are written while no other page can be reached, and page tasks run while the navigation is
// blocked.
class CBremHelperApp {
public:
    QString m_selectedSn;        // the chosen scanner serial number; sent by every call that names one
    QString m_userName;          // set after a successful login
    QString m_password;          // set after a successful login; kept in memory only, never written anywhere
    QString m_token;             // the session token of the last login
    QString m_listLangParam;     // stays empty: the language list call sends it as its lang value
    QString m_packageLang;       // language of the installed versions; "en" from start-up on
    int32_t m_identity = 0;      // account kind from the login; 2 marks a dealer account
    QStringList m_snList;        // serial numbers of the account, in the login answer's order
    int32_t m_region = 2;        // region sent as region=; the main window sets it to 2 as well
    int32_t m_memberId = 0;      // member number from the login or the user information call
    int32_t m_productInfoId = 0; // the last "productInfoID" the catalogue parsing read
};

// The one application object of the process.
extern CBremHelperApp theApp;

class CWebSession;

extern QString g_7zExePath;          // the 7-Zip console tool, found at start-up; empty when absent
extern QString g_7zDllPath;          // the 7-Zip format library, found at start-up; empty when absent
extern QString g_builtinStringsPath; // the built-in English string file written at start-up
extern QString g_sdCardRoot;         // the SD card root; written only through SetSdCardRoot
extern QString g_uiLang;             // code of the UI string file actually loaded
extern QString g_regionHost;         // server host of the region, set when a login starts
extern CWebSession* g_webSession;    // the shared HTTP session of the account page reader, or none
extern QVector<CLanObject::MyLan> g_languageList; // languages of the chosen serial number
// g_stopRequested, the process-wide quit, lives with the task control (platform/task_control.h).
