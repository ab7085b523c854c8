#include "server/account_calls.h"

#include "core/session.h"
#include "server/html_page.h"
#include "server/http_transport.h"
#include "server/json_answer.h"
#include "server/page_text.h"

namespace {

const QString kPasswordPrefix = QStringLiteral("passwd");

using KeyOfRefusal = const char* (*)(int code);

// A call whose answer is only its "code": what the page says to each ending comes from keyOf, and a call
// that failed for want of an answer is told like an unknown refusal.
CCallResult CallForCode(const CSession& session, const QString& path, const QString& query,
                        const QString& tempPrefix, KeyOfRefusal keyOf) {
    Json::Value answer;
    CCallResult result = CallServer(session, path, query, tempPrefix, answer);
    int code = 0;
    if (result.Succeeded() && !ReadAnswer([&] { code = IntMember(answer, "code"); }))
        result = CCallResult::Failed(CCallResult::Kind::Unreadable);
    if (result.Succeeded() && code != 0)
        result = CCallResult::RefusedWith(code, nullptr);
    if (!result.Succeeded())
        result.messageKey = keyOf(result.code);
    return result;
}

const char* UpdateUserInfoKey(int code) {
    switch (code) {
    case kUserNameFormatError:
        return "usernameformaterror";
    case kUserNameTaken:
        return "usernamerename";
    case kEmailFormatError:
        return "regemailformaterror";
    default:
        return "modifyfailed";
    }
}

const char* ChangePasswordKey(int code) {
    switch (code) {
    case kOldPasswordWrong:
    case kOldPasswordRefused:
        return "regpasswdwrong";
    case kPasswordFormatError:
        return "passwoldformaterror";
    default:
        return "altercodefail";
    }
}

const char* DealerResetKey(int code) {
    switch (code) {
    case kResetScannerRefused:
        return "equipmenterror";
    case kResetNoSuchUser:
        return "userwrong";
    case kResetDealerPasswordWrong:
        return "dealercodeerror";
    case kPasswordFormatError:
        return "passwoldformaterror";
    case kResetNotDealer:
        return "usernotdealer";
    default:
        return "altercodefail";
    }
}

QString MemberIdParameter(const CSession& session) {
    return QStringLiteral("memberID=") + QString::number(session.memberId);
}

// "&key=value" with the value encoded, or nothing for an empty value.
QString OptionalParameter(const char* key, const QString& value) {
    if (value.isEmpty())
        return QString();
    return QLatin1Char('&') + QLatin1String(key) + QLatin1Char('=') + UrlEncodeValue(value);
}

} // namespace

CCallResult FetchUserInfo(CSession& session, const QString& userName, const QString& password,
                          CAccountData& data) {
    const QString query = QStringLiteral("memberAccount=") + UrlEncodeValue(userName) +
                          QStringLiteral("&password=") + UrlEncodeValue(password);
    Json::Value answer;
    const CCallResult called = CallServer(session, QStringLiteral("/autodown/login?"), query,
                                          QStringLiteral("login"), answer, CallCookies::KeptInSession);
    if (!called.Succeeded())
        return called;
    int code = 0;
    int memberId = 0;
    CAccountData read;
    const bool readable = ReadAnswer([&] {
        code = IntMember(answer, "code");
        if (code != 0)
            return;
        const Json::Value& user = Member(Member(answer, "data"), "user");
        read.userName = TextMember(user, "memberAccount");
        read.address = TextMember(user, "address");
        read.email = TextMember(user, "email");
        read.phone = TextMember(user, "phone");
        memberId = IntMember(user, "memberID");
    });
    if (!readable)
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    if (code != 0)
        return CCallResult::RefusedWith(code, nullptr);
    data = read;
    session.memberId = memberId;
    return called;
}

CCallResult UpdateUserInfo(const CSession& session, const QString& userName, const QString& phone,
                           const QString& email, const QString& address) {
    const QString query = MemberIdParameter(session) + OptionalParameter("memberAccount", userName) +
                          OptionalParameter("phone", phone) + OptionalParameter("email", email) +
                          OptionalParameter("address", address);
    return CallForCode(session, QStringLiteral("/autodown/updateuser?"), query, QStringLiteral("user"),
                       &UpdateUserInfoKey);
}

CCallResult ReadUserPage(const CSession& session, QString& userName, QString& address, QString& email,
                         QString& phone) {
    userName.clear();
    address.clear();
    email.clear();
    phone.clear();
    QString page;
    CCallResult result;
    if (!FetchPageText(session.web.get(),
                       ServerCallAddress(session, QStringLiteral("/en/user?id=2"), QString()), page,
                       &result.detail))
        result.kind = CCallResult::Kind::NoAnswer;
    if (page.isEmpty())
        return result;
    CHtmlReader reader;
    reader.Load(page);
    const auto value = [&reader](const char* id) {
        return reader.GetElementById(QLatin1String(id))->GetAttribute(QStringLiteral("value"));
    };
    userName = value("id_contact");
    address = value("id_address");
    email = value("id_email");
    phone = value("id_tel");
    return result;
}

CCallResult ChangePassword(const CSession& session, const QString& oldPassword, const QString& newPassword) {
    const QString query = MemberIdParameter(session) + QStringLiteral("&password=") +
                          UrlEncodeValue(newPassword) + QStringLiteral("&oldPassword=") +
                          UrlEncodeValue(oldPassword);
    return CallForCode(session, QStringLiteral("/autodown/resetPassword?"), query, kPasswordPrefix,
                       &ChangePasswordKey);
}

CCallResult ResetPasswordByDealer(const CSession& session, const QString& serialNumber) {
    const QString query = MemberIdParameter(session) + QStringLiteral("&sn=") + UrlEncodeValue(serialNumber);
    return CallForCode(session, QStringLiteral("/autodown/resetPasswordbytrader?"), query, kPasswordPrefix,
                       &DealerResetKey);
}
