#pragma once

#include "server/call_result.h"

#include <QString>

struct CSession;

// The two calls that open a working session with the update server.

// Refusals of the login that the program tells apart.
inline constexpr int kLoginWrongAccount = 4000;      // wrong account name or password
inline constexpr int kLoginServiceFailed = 50000;    // the service itself failed
inline constexpr int kLoginSerialNumberProblem = -2; // the account's serial numbers are unusable

// Logs in with the account name and password (both percent-encoded into the query) and fills session:
// - No answer at all: session stays as it is.
// - Otherwise its serial numbers are emptied and its identity set to 0 first. On success the answer's member
//   number, token, identity and serial numbers are stored, and the first serial number becomes selectedSn
//   (which keeps its value when there is none). memberId and token keep their values on any other result.
// - An answer that is not JSON, or has a member of an unexpected type, is Unreadable and stores nothing of
// it. The message key is what the login page says: "wronguserpassword" for kLoginWrongAccount,
// "unconnecttoservice" for no answer, an unreadable one and kLoginServiceFailed, "snserror" for
// kLoginSerialNumberProblem, "unknownerror" for any other refusal. The cookies of the answer are kept in the
// session's web session (CSession::web), which then reads the account page of this account.
CCallResult Login(const QString& account, const QString& password, CSession& session);

// Whether a login result means that the service could not be reached or read, rather than a refusal.
bool LoginUnreachable(const CCallResult& result);

// Rebuilds session.languages for session.selectedSn from the server's language list. When no answer arrives
// at all the list keeps its content; when the answer is unreadable, refused ("reader" not 0) or has a member
// of an unexpected type, the list ends empty. No message key: the pages show the empty list.
CCallResult ListLanguages(CSession& session);
