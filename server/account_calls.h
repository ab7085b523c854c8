#pragma once

#include <QString>

// The calls behind the account pages: the account's contact data, its password, and a dealer's reset of a
// scanner owner's password. They run on the user-interface thread while the page waits, and read the login
// state of theApp (set by the last successful login).

// The contact data of the account as the user information page keeps it.
struct CAccountData {
    QString userName;
    QString phone;
    QString email;
    QString address;
};

// Answer codes the pages tell apart; any other non-zero code is a plain failure, -1 a failed call.
inline constexpr int kAccountCallFailed = -1;
inline constexpr int kUserNameFormatError = 4051; // UpdateUserInfo: the user name is refused
inline constexpr int kUserNameTaken = 4004;       // UpdateUserInfo
inline constexpr int kEmailFormatError = 4050;    // UpdateUserInfo
inline constexpr int kOldPasswordWrong = 4007;    // ChangePassword
inline constexpr int kOldPasswordRefused = 4008;  // ChangePassword, told like 4007
inline constexpr int kPasswordFormatError = 4009; // both password calls
inline constexpr int kResetNoSuchUser = 4007;     // ResetPasswordByDealer: the scanner has no owner account
inline constexpr int kResetDealerPasswordWrong = 4008; // ResetPasswordByDealer
inline constexpr int kResetScannerRefused = 3007; // ResetPasswordByDealer: not a scanner the dealer may use
inline constexpr int kResetNotDealer = 4055;      // ResetPasswordByDealer

// Repeats the login with the stored credentials and, on success, puts the account's user name, phone,
// e-mail and address into data and its member number into m_memberId. Any failure keeps both as they were
// and reports nothing. The answer's cookies are kept in the shared web session, as a login's are.
void FetchUserInfo(CAccountData& data);

// Changes the contact data of m_memberId. Empty values are not sent (and so stay as they are on the
// server). Returns the answer's "code", or kAccountCallFailed.
int UpdateUserInfo(const QString& userName, const QString& phone, const QString& email,
                   const QString& address);

// Reads the account web page through the shared web session (which carries the login's cookies) and takes
// the "value" of the elements with the ids "id_contact", "id_address", "id_email" and "id_tel". Every output
// is empty when the page could not be read or lacks the element. False when the transfer failed; errorText
// (when given) then holds the transport's text for the page to show.
bool ReadUserPage(QString& userName, QString& address, QString& email, QString& phone,
                  QString* errorText = nullptr);

// Changes the account's own password. Returns the answer's "code", or kAccountCallFailed (no answer, or an
// answer that cannot be read).
int ChangePassword(const QString& oldPassword, const QString& newPassword);

// Asks the server to reset the password of the owner of the scanner serialNumber; the server chooses the new
// password itself, so none is sent. Returns the answer's "code", or kAccountCallFailed.
int ResetPasswordByDealer(const QString& serialNumber);

// The message key of the pages for a result; empty for success.
QString ChangePasswordResultKey(int result);
QString DealerResetResultKey(int result);
QString UpdateUserInfoResultKey(int result);
