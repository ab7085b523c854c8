#include "server/login_calls.h"

#include "core/globals.h"
#include "core/ui_strings.h"
#include "server/http_transport.h"
#include "server/json_answer.h"

namespace {

// What a successful login answer carries, read whole before anything is stored.
struct LoginData {
    int memberId = 0;
    QString token;
    int identity = 0;
    QStringList serialNumbers;
};

LoginData ReadLoginData(const Json::Value& data) {
    LoginData login;
    const Json::Value& serialNumbers = Member(data, "sns");
    const Json::Value& user = Member(data, "user");
    login.memberId = IntMember(user, "memberID");
    login.token = TextMember(data, "token");
    login.identity = IntMember(user, "identity");
    if (serialNumbers.isArray()) {
        for (const Json::Value& serialNumber : serialNumbers)
            login.serialNumbers << TextValue(serialNumber);
    }
    return login;
}

QVector<CLanObject::MyLan> ReadLanguages(const Json::Value& data) {
    QVector<CLanObject::MyLan> languages;
    if (!data.isArray())
        return languages;
    for (const Json::Value& entry : data) {
        const Json::Value& langs = Member(entry, "langs");
        if (!langs.isArray())
            continue;
        for (const Json::Value& language : langs)
            languages.append({TextMember(language, "langID"), TextMember(language, "name"),
                              TextMember(language, "langname")});
    }
    return languages;
}

} // namespace

int Login(const QString& account, const QString& password) {
    const QString query = QStringLiteral("memberAccount=") + UrlEncodeValue(account) +
                          QStringLiteral("&password=") + UrlEncodeValue(password);
    Json::Value answer;
    CallFailure failure = CallFailure::None;
    CallServer(QStringLiteral("/autodown/login?"), query, QStringLiteral("login"), answer, &failure,
               CallCookies::KeptInSession);
    if (failure == CallFailure::NotFetched || failure == CallFailure::NotOpened)
        return kLoginNoAnswer;

    theApp.m_snList.clear();
    theApp.m_identity = 0;
    if (failure == CallFailure::NotJson)
        return kLoginNoAnswer;

    int result = kLoginNoAnswer;
    LoginData login;
    const bool readable = ReadAnswer([&] {
        result = IntMember(answer, "code");
        if (result == kLoginOk)
            login = ReadLoginData(Member(answer, "data"));
    });
    if (!readable)
        return kLoginNoAnswer;
    if (result != kLoginOk)
        return result;

    theApp.m_memberId = login.memberId;
    theApp.m_token = login.token;
    theApp.m_identity = login.identity;
    theApp.m_snList = login.serialNumbers;
    if (!theApp.m_snList.isEmpty())
        theApp.m_selectedSn = theApp.m_snList.first();
    return result;
}

QString LoginResultKey(int result) {
    switch (result) {
    case kLoginOk:
        return QString();
    case kLoginWrongAccount:
        return QStringLiteral("wronguserpassword");
    case kLoginServiceFailed:
    case kLoginNoAnswer:
        return QStringLiteral("unconnecttoservice");
    case kLoginSerialNumberProblem:
        return QStringLiteral("snserror");
    default:
        return QStringLiteral("unknownerror");
    }
}

QString LoginResultText(int result) {
    const QString key = LoginResultKey(result);
    if (key.isEmpty())
        return QString();
    const QString text = LookupText(key);
    if (key == QLatin1String("unknownerror"))
        return text + QStringLiteral(" ,code = ") + QString::number(result);
    return text;
}

void ListLanguages() {
    // Every value here was issued by the server or is a number, so it goes in as it is.
    const QString query = QStringLiteral("token=") + theApp.m_token + QStringLiteral("&sns=") +
                          theApp.m_selectedSn + QStringLiteral("&lang=") + theApp.m_listLangParam +
                          QStringLiteral("&memberID=") + QString::number(theApp.m_memberId);
    Json::Value answer;
    CallFailure failure = CallFailure::None;
    CallServer(QStringLiteral("/autodown/listlang?"), query, QStringLiteral("lang"), answer, &failure);
    if (failure == CallFailure::NotFetched)
        return;

    g_languageList.clear();
    if (failure != CallFailure::None)
        return;
    QVector<CLanObject::MyLan> languages;
    const bool readable = ReadAnswer([&] {
        if (IntMember(answer, "reader") == 0)
            languages = ReadLanguages(Member(answer, "data"));
    });
    if (readable)
        g_languageList = languages;
}
