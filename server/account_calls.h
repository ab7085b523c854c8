#pragma once

#include "server/call_result.h"

#include <QString>

struct CSession;

// The calls behind the account pages: the account's contact data, its password, and a dealer's reset of a
// scanner owner's password. The pages run them on their workers, never on the user-interface thread, for a
// copy of the session of the last successful login. Each result's message key is what the page says to it.

// The contact data of the account as the user information page keeps it.
struct CAccountData {
    QString userName;
    QString phone;
    QString email;
    QString address;
};

// Refusals the pages tell apart; any other code is a plain failure.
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

// Repeats the login with the member account and password and, on success, puts the account's user name,
// phone, e-mail and address into data and its member number into session.memberId. Any failure keeps both
// as they were, and tells nothing (no message key). The answer's cookies are kept in the session's web
// session, as a login's are.
CCallResult FetchUserInfo(CSession& session, const QString& userName, const QString& password,
                          CAccountData& data);

// Changes the contact data of session.memberId. Empty values are not sent (and so stay as they are on the
// server). Message keys: "usernameformaterror", "usernamerename", "regemailformaterror", else "modifyfailed".
CCallResult UpdateUserInfo(const CSession& session, const QString& userName, const QString& phone,
                           const QString& email, const QString& address);

// Reads the account web page through the session's web session (which carries the login's cookies) and takes
// the "value" of the elements with the ids "id_contact", "id_address", "id_email" and "id_tel". Every output
// is empty when the page could not be read or lacks the element. NoAnswer when the transfer failed, with the
// transport's text (when it has one) in detail, for the page to show.
CCallResult ReadUserPage(const CSession& session, QString& userName, QString& address, QString& email,
                         QString& phone);

// Changes the account's own password. Message keys: "regpasswdwrong" (kOldPasswordWrong,
// kOldPasswordRefused), "passwoldformaterror" (kPasswordFormatError), else "altercodefail".
CCallResult ChangePassword(const CSession& session, const QString& oldPassword, const QString& newPassword);

// Asks the server to reset the password of the owner of the scanner serialNumber; the server chooses the new
// password itself, so none is sent. Message keys: "equipmenterror", "userwrong", "dealercodeerror",
// "passwoldformaterror", "usernotdealer" for the refusals above, else "altercodefail".
CCallResult ResetPasswordByDealer(const CSession& session, const QString& serialNumber);
