#include "server/account_calls.h"

#include "core/globals.h"
#include "server/html_page.h"
#include "server/http_transport.h"
#include "server/json_answer.h"
#include "server/page_text.h"

namespace {

const QString kPasswordPrefix = QStringLiteral("passwd");

// The "code" of a call's answer, or kAccountCallFailed when there is no readable answer.
int AnswerCode(const QString& path, const QString& query, const QString& tempPrefix) {
    Json::Value answer;
    if (CallServer(path, query, tempPrefix, answer) != 0)
        return kAccountCallFailed;
    int code = kAccountCallFailed;
    if (!ReadAnswer([&] { code = IntMember(answer, "code"); }))
        return kAccountCallFailed;
    return code;
}

QString MemberIdParameter() {
    return QStringLiteral("memberID=") + QString::number(theApp.m_memberId);
}

// "&key=value" with the value encoded, or nothing for an empty value.
QString OptionalParameter(const char* key, const QString& value) {
    if (value.isEmpty())
        return QString();
    return QLatin1Char('&') + QLatin1String(key) + QLatin1Char('=') + UrlEncodeValue(value);
}

} // namespace

void FetchUserInfo(CAccountData& data) {
    const QString query = QStringLiteral("memberAccount=") + UrlEncodeValue(theApp.m_userName) +
                          QStringLiteral("&password=") + UrlEncodeValue(theApp.m_password);
    Json::Value answer;
    if (CallServer(QStringLiteral("/autodown/login?"), query, QStringLiteral("login"), answer, nullptr,
                   CallCookies::KeptInSession) != 0)
        return;
    int code = kAccountCallFailed;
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
    if (!readable || code != 0)
        return;
    data = read;
    theApp.m_memberId = memberId;
}

int UpdateUserInfo(const QString& userName, const QString& phone, const QString& email,
                   const QString& address) {
    const QString query = MemberIdParameter() + OptionalParameter("memberAccount", userName) +
                          OptionalParameter("phone", phone) + OptionalParameter("email", email) +
                          OptionalParameter("address", address);
    return AnswerCode(QStringLiteral("/autodown/updateuser?"), query, QStringLiteral("user"));
}

bool ReadUserPage(QString& userName, QString& address, QString& email, QString& phone, QString* errorText) {
    userName.clear();
    address.clear();
    email.clear();
    phone.clear();
    QString page;
    const bool read =
        FetchPageText(ServerCallAddress(QStringLiteral("/en/user?id=2"), QString()), page, errorText);
    if (page.isEmpty())
        return read;
    CLumoHtml reader;
    reader.Load(page);
    const auto value = [&reader](const char* id) {
        return reader.GetElementById(QLatin1String(id))->GetAttribute(QStringLiteral("value"));
    };
    userName = value("id_contact");
    address = value("id_address");
    email = value("id_email");
    phone = value("id_tel");
    return read;
}

int ChangePassword(const QString& oldPassword, const QString& newPassword) {
    const QString query = MemberIdParameter() + QStringLiteral("&password=") + UrlEncodeValue(newPassword) +
                          QStringLiteral("&oldPassword=") + UrlEncodeValue(oldPassword);
    return AnswerCode(QStringLiteral("/autodown/resetPassword?"), query, kPasswordPrefix);
}

int ResetPasswordByDealer(const QString& serialNumber) {
    const QString query = MemberIdParameter() + QStringLiteral("&sn=") + UrlEncodeValue(serialNumber);
    return AnswerCode(QStringLiteral("/autodown/resetPasswordbytrader?"), query, kPasswordPrefix);
}

QString ChangePasswordResultKey(int result) {
    switch (result) {
    case 0:
        return QString();
    case kOldPasswordWrong:
    case kOldPasswordRefused:
        return QStringLiteral("regpasswdwrong");
    case kPasswordFormatError:
        return QStringLiteral("passwoldformaterror");
    default:
        return QStringLiteral("altercodefail");
    }
}

QString DealerResetResultKey(int result) {
    switch (result) {
    case 0:
        return QString();
    case kResetScannerRefused:
        return QStringLiteral("equipmenterror");
    case kResetNoSuchUser:
        return QStringLiteral("userwrong");
    case kResetDealerPasswordWrong:
        return QStringLiteral("dealercodeerror");
    case kPasswordFormatError:
        return QStringLiteral("passwoldformaterror");
    case kResetNotDealer:
        return QStringLiteral("usernotdealer");
    default:
        return QStringLiteral("altercodefail");
    }
}

QString UpdateUserInfoResultKey(int result) {
    switch (result) {
    case 0:
        return QString();
    case kUserNameFormatError:
        return QStringLiteral("usernameformaterror");
    case kUserNameTaken:
        return QStringLiteral("usernamerename");
    case kEmailFormatError:
        return QStringLiteral("regemailformaterror");
    default:
        return QStringLiteral("modifyfailed");
    }
}
