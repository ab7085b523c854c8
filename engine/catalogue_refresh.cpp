#include "engine/catalogue_refresh.h"

#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/catalogue_model.h"
#include "engine/task_link.h"
#include "server/catalogue_calls.h"

#include <json/value.h>

namespace {

// Progress while the common packages arrive: from 6 towards 14.
constexpr int kPackagesFirstPercent = 6;
constexpr int kPackagesPercentSpan = 8;

QString ProcessingText(const QString& name) {
    return LookupText("processing") + QLatin1Char(':') + name;
}

// A list whose every entry had to be dropped is no catalogue but an answer that could not be read: the
// refresh says so instead of showing an empty list as if the server offered nothing.
bool AnyEntryUsable(const Json::Value& entries, int usable) {
    return entries.empty() || usable > 0;
}

// False when the list could not be fetched or read: the refresh then takes its failure ending. A refusal
// only means that no common package is offered.
bool AddCommonPackages(CTaskLink& link, const CSession& session, const QString& languageId) {
    Json::Value entries;
    const CCallResult listed = ListCommonFiles(session, languageId, entries);
    if (listed.kind == CCallResult::Kind::NoAnswer || listed.kind == CCallResult::Kind::Unreadable)
        return false;
    const int count = int(entries.size());
    int added = 0;
    for (int i = 0; i < count; ++i) {
        CCommonPackage package;
        if (!CCommonPackage::FromEntry(entries[Json::ArrayIndex(i)], package))
            continue;
        link.AddPackage(package);
        link.StatusText(ProcessingText(package.m_name));
        link.Progress(kPackagesFirstPercent + kPackagesPercentSpan * i / count);
        ++added;
    }
    return AnyEntryUsable(entries, added);
}

bool AddBrands(CTaskLink& link, const CSession& session, const QString& languageId) {
    Json::Value entries;
    if (!ListCatalogue(session, languageId, entries).Succeeded())
        return false;
    const CCardListingSnapshot cardListing;
    int added = 0;
    for (const Json::Value& entry : entries) {
        CBrand brand;
        if (!CBrand::FromEntry(entry, session, brand))
            continue;
        link.AddBrand(brand);
        link.StatusText(ProcessingText(brand.m_name));
        ++added;
    }
    return AnyEntryUsable(entries, added);
}

} // namespace

void RunCatalogueRefresh(CTaskLink& link, const CSession& session, const QString& languageId) {
    link.Busy();
    link.Progress(0);
    link.StatusText(LookupText("seachingupgradeversion"));
    link.Progress(5);
    if (AddCommonPackages(link, session, languageId) && AddBrands(link, session, languageId)) {
        link.RebuildGrid();
        link.StatusText(LookupText("beready"));
        link.Progress(100);
        link.Idle();
        return;
    }
    // The page shows whatever arrived before the failure.
    link.RebuildGrid();
    link.StatusText(LookupText("expressxmlerror"));
    link.Idle();
    link.TaskEnded();
    link.Progress(100);
}
