#include "server/login_calls.h"

#include "core/session.h"
#include "server/http_transport.h"
#include "server/json_answer.h"

namespace {

const char kNoServiceKey[] = "unconnecttoservice";

// What the login page says to a refusal.
const char* LoginRefusalKey(int code) {
    switch (code) {
    case kLoginWrongAccount:
        return "wronguserpassword";
    case kLoginServiceFailed:
        return kNoServiceKey;
    case kLoginSerialNumberProblem:
        return "snserror";
    default:
        return "unknownerror";
    }
}

// What a successful login answer carries, read whole before anything is stored.
struct LoginData {
    int memberId = 0;
    QString token;
    int identity = 0;
    QStringList serialNumbers;
};

// Throws on a member of the wrong type, so it has to run inside ReadAnswer. Filling a local
// LoginData keeps a half-read answer out of the session.
LoginData ReadLoginData(const Json::Value& data) {
    LoginData login;
    const Json::Value& serialNumbers = Member(data, "sns");
    const Json::Value& user = Member(data, "user");
    login.memberId = IntMember(user, "memberID");
    login.token = TextMember(data, "token");
    login.identity = IntMember(user, "identity");
    // When "sns" is absent or not an array, the list stays empty and the login can still succeed.
    // Inside an array the rule is stricter: an element that is neither text nor null makes the
    // whole answer unreadable.
    if (serialNumbers.isArray()) {
        for (const Json::Value& serialNumber : serialNumbers)
            login.serialNumbers << TextValue(serialNumber);
    }
    return login;
}

QVector<CPackageLanguage> ReadLanguages(const Json::Value& data) {
    QVector<CPackageLanguage> languages;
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

CCallResult Login(const QString& account, const QString& password, CSession& session) {
    const QString query = QStringLiteral("memberAccount=") + UrlEncodeValue(account) +
                          QStringLiteral("&password=") + UrlEncodeValue(password);
    Json::Value answer;
    const CCallResult called = CallServer(session, QStringLiteral("/autodown/login?"), query,
                                          QStringLiteral("login"), answer, CallCookies::KeptInSession);
    if (called.kind == CCallResult::Kind::NoAnswer) {
        CCallResult noAnswer = CCallResult::Failed(called.kind, kNoServiceKey);
        noAnswer.detail = called.detail;
        return noAnswer;
    }

    session.serialNumbers.clear();
    session.identity = 0;
    if (!called.Succeeded())
        return CCallResult::Failed(called.kind, kNoServiceKey);

    int code = kLoginWrongAccount;
    LoginData login;
    const bool readable = ReadAnswer([&] {
        code = IntMember(answer, "code");
        if (code == 0)
            login = ReadLoginData(Member(answer, "data"));
    });
    if (!readable)
        return CCallResult::Failed(CCallResult::Kind::Unreadable, kNoServiceKey);
    if (code != 0)
        return CCallResult::RefusedWith(code, LoginRefusalKey(code));

    session.memberId = login.memberId;
    session.token = login.token;
    session.identity = login.identity;
    session.serialNumbers = login.serialNumbers;
    if (!session.serialNumbers.isEmpty())
        session.selectedSn = session.serialNumbers.first();
    return CCallResult::Done();
}

// A refusal with code 50000 counts as unreachable too, while 4000 or -2 is a real verdict on the
// account.
bool LoginUnreachable(const CCallResult& result) {
    return result.kind == CCallResult::Kind::NoAnswer || result.kind == CCallResult::Kind::Unreadable ||
           (result.kind == CCallResult::Kind::Refused && result.code == kLoginServiceFailed);
}

CCallResult ListLanguages(CSession& session) {
    // Every value here was issued by the server or is a number, so it goes in as it is. The lang value is
    // sent empty, as the program always has.
    const QString query = QStringLiteral("token=") + session.token + QStringLiteral("&sns=") +
                          session.selectedSn + QStringLiteral("&lang=&memberID=") +
                          QString::number(session.memberId);
    Json::Value answer;
    const CCallResult called =
        CallServer(session, QStringLiteral("/autodown/listlang?"), query, QStringLiteral("lang"), answer);
    if (called.kind == CCallResult::Kind::NoAnswer)
        return called;

    session.languages.clear();
    if (!called.Succeeded())
        return called;
    int reader = 0;
    QVector<CPackageLanguage> languages;
    const bool readable = ReadAnswer([&] {
        reader = IntMember(answer, "reader");
        if (reader == 0)
            languages = ReadLanguages(Member(answer, "data"));
    });
    if (!readable)
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    if (reader != 0)
        return CCallResult::RefusedWith(reader, nullptr);
    session.languages = languages;
    return CCallResult::Done();
}
