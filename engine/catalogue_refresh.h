#pragma once

#include <QString>

class CTaskLink;
struct CSession;

// The catalogue refresh of the expert page: asks the server what it offers for the session's serial number
// and the package language languageId (a language ID of the session's languages), first the common packages,
// then the brands (each with the versions the session's card holds), and hands every record over through the
// link. It ends with the
// grid rebuild and a progress of 100, which returns the page to idle; a list that could not be fetched or
// read, or that holds no usable entry, ends it with the status "expressxmlerror" and PM_TASK_ENDED, the grid
// showing what arrived before. Runs on the caller's thread; the page clears its list-shown flag before it
// starts the task.
void RunCatalogueRefresh(CTaskLink& link, const CSession& session, const QString& languageId);
