#pragma once

#include <QString>

class CTaskLink;

// The catalogue refresh of the expert page: asks the server what it offers for theApp.m_selectedSn and the
// package language languageId (a language ID of g_languageList), first the common packages, then the brands
// (each with the versions the card holds), and hands every record over through the link. It ends with the
// grid rebuild and a progress of 100, which returns the page to idle; a list that could not be fetched or
// read ends it with the status "expressxmlerror" and PM_TASK_ENDED, the grid showing what arrived before.
// Runs on the caller's thread; the page clears its list-shown flag before it starts the task.
void CatalogueRefreshThread(CTaskLink& link, const QString& languageId);
