#pragma once

#include <QString>

// The marker shown for a key that the loaded string file does not have.
inline constexpr const char* kUndefinedText = "ZELKA:Undefined";

// Loads the UI strings of a language code: "Language/<code>.xml" in the program's folder (a portable copy,
// the build tree), else among an install's data files ("share/zelka-update/"), else relative to the current
// folder, else the built-in English file, read from the program's resources. Sets g_uiLang to the code of
// the file actually loaded.
// Called once at start-up, before any worker thread exists.
void LoadStringFile(const QString& code);

// Where the compiled-in English string file is.
QString BuiltinStringsResource();

// The UI text of key from the loaded string file, or "ZELKA:Undefined". Safe from any thread.
QString LookupText(const char* key);
QString LookupText(const QString& key);

// Reads a string file into the lookup table: the root element's child elements in document order, each
// keyed by its "name" attribute; the first element of a key wins and an element without "name" is never
// found. False when the file cannot be read or does not parse (then nothing changes).
bool LoadStringTable(const QString& path);
