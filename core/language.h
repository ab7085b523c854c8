#pragma once

#include <QString>

// One package language as the server lists it for a serial number.
struct CPackageLanguage {
    QString langId;      // "langID": sent back as langId= by the catalogue calls
    QString code;        // "name": short code, stored with installed versions
    QString displayName; // "langname": shown in the language combo boxes
};

// The code of the UI language to load: [UI] language when it names one of the shipped languages ("en",
// "cn", "de", "es", "fr", "it", "jp", "kr", "pl", "pt", "ru", "tr"); else the first of the environment's
// preferred locales (PreferredLocaleNames) that has a code; else "en".
QString SystemLanguageCode();

// The UI language code of a locale name such as "de_AT.UTF-8", "zh-Hans" or "pt_BR", by its language part:
// any German locale gives "de", Japanese "jp", Korean "kr", and so on for the shipped languages; Chinese
// gives "cn" for China and Singapore and for the simplified script, the only Chinese there are strings for.
// Empty for any other locale.
QString LanguageCodeForLocale(const QString& localeName);

// The code for a language identifier; exact match only, so 3079 (German, Austria) gives "en".
QString LanguageCodeForId(int languageId);

// The English name that the card's "lang" file holds for a language code (exact, case-sensitive match on
// the upper-case codes); empty for any other code.
QString CardLanguageName(const QString& code);

// Writes "lang.dat" (the code) and "lang" (the language's English name) into folder, which ends with a
// separator, as bare UTF-8 bytes without byte order mark or line end. False when the folder does not exist
// or a file cannot be created; a "lang.dat" written before a failure on "lang" stays.
bool WriteCardLanguage(const QString& folder, const QString& code);
