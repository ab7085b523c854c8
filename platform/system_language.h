#pragma once

#include <QStringList>

// The locale names the environment asks messages to be in, most wanted first, read as gettext reads them:
// the locale is LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty); the languages of
// LANGUAGE (a list separated by ':') come before it, unless that locale is "C" or "POSIX", which asks for no
// translation at all. Empty when none is set.
QStringList PreferredLocaleNames();
