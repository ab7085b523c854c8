#pragma once

#include <QString>

// The two calls that open a working session with the update server. Both run on worker threads and write
// the process-wide state without a lock (see core/globals.h for why that is safe).

// Login results the login page turns into messages; any other value is unexpected.
inline constexpr int kLoginOk = 0;
inline constexpr int kLoginWrongAccount = 4000;      // wrong account name or password
inline constexpr int kLoginServiceFailed = 50000;    // the service itself failed
inline constexpr int kLoginNoAnswer = -1;            // no answer, or an answer that cannot be read
inline constexpr int kLoginSerialNumberProblem = -2; // the account's serial numbers are unusable

// Logs in with the account name and password (both percent-encoded into the query). Returns the answer's
// "code", or kLoginNoAnswer.
// - No answer at all: nothing in the global state changes.
// - Otherwise m_snList is emptied and m_identity set to 0 first. On "code" 0 the answer's member number,
//   token, identity and serial numbers are stored, and the first serial number becomes m_selectedSn (which
//   keeps its value when there is none). m_memberId and m_token keep their values on any other result.
// - An answer that is not JSON, or has a member of an unexpected type, gives kLoginNoAnswer and stores
//   nothing of it.
// m_userName and m_password are left to the caller, which sets them on success. The cookies of the answer
// are kept in the shared web session, which then reads the account page of this account.
int Login(const QString& account, const QString& password);

// The message key of the login page for a login result, or empty for kLoginOk.
QString LoginResultKey(int result);
// The text the login page shows for a login result (empty for kLoginOk); an unexpected result shows the
// number, as "<unknown error text> ,code = <result>".
QString LoginResultText(int result);

// Rebuilds g_languageList for m_selectedSn from the server's language list. When no answer arrives at all
// the list keeps its content; when the answer is unreadable, refused ("reader" not 0) or has a member of an
// unexpected type, the list ends empty.
void ListLanguages();
