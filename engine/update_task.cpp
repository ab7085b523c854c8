#include "engine/update_task.h"

#include "core/language.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/catalogue_model.h"
#include "engine/task_link.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "install/package_installer.h"
#include "install/update_log.h"
#include "platform/named_mutex.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/catalogue_calls.h"

#include <QStringList>

namespace {

constexpr int kBrandAttempts = 5;
// How long a download or member file must have lain untouched before an update takes it for the leftover of
// a program that was killed: far longer than any live transfer leaves its file alone. (The runs of this
// version keep their files in run folders of their own; these are what older ones left loose.)
constexpr qint64 kStaleDownloadSeconds = 600;

bool SameText(const QString& first, const QString& second) {
    return first.compare(second, Qt::CaseInsensitive) == 0;
}

// The version of a label "V1.2 | 2020-01-02": the text before the first '|', without surrounding blanks.
// A label without '|', or starting with it, names no version.
QString VersionOfLabel(const QString& label) {
    const qsizetype bar = label.indexOf(QLatin1Char('|'));
    return bar <= 0 ? QString() : label.left(bar).trimmed();
}

template <class Entry> bool RowNamesEntry(const CGridRow& row, const Entry& entry, const QString& entryPath) {
    if (!SameText(row.name, entry.m_name) || !SameText(row.path, entryPath))
        return false;
    QStringList choices;
    entry.VersionChoices(choices);
    for (const QString& choice : choices) {
        if (SameText(choice, row.versionLabel))
            return true;
    }
    return false;
}

// The row's entry: the first brand, else the first common package, that the row names.
CBremCar* FindBrand(CBremProduct& product, const CGridRow& row) {
    for (CBremCar& brand : product.m_brands) {
        if (RowNamesEntry(row, brand, brand.m_path))
            return &brand;
    }
    return nullptr;
}

CBremProItem* FindPackage(CBremProduct& product, const CGridRow& row) {
    for (CBremProItem& package : product.m_packages) {
        if (RowNamesEntry(row, package, QString()))
            return &package;
    }
    return nullptr;
}

// The marker files ("data." + language code) are what makes a version count as installed on the card, so
// they are put in place only once the rest of the version has arrived.
bool IsMarkerFile(const QString& relativePath) {
    const QString name = relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1String("data."), Qt::CaseInsensitive);
}

// How a row ended: the final status, and whether the row counts as done (a failed download ends the row at
// once, without its final status and progress).
struct RowEnd {
    int status = 0;
    bool counted = true;
};

class CUpdateRun {
public:
    CUpdateRun(CTaskLink& link, const CSession& session, CBremProduct& product)
        : m_link(link), m_session(session), m_product(product), m_control(TaskControlOfThisThread()) {}

    int Run();

private:
    bool Prepare();
    void ProcessRow(int row);
    RowEnd BrandRow(CBremCar& brand, const QString& version, int row, const QString& downloadFile);
    bool InstallBrand(CBremCar& brand, const QString& version, int row, const QString& downloadFile);
    RowEnd PackageRow(CBremProItem& package, const QString& version, int row, const QString& downloadFile);
    bool StageCardFiles(const CBremProItem& package);
    bool CopyStagingToCard(const CopyLastPredicate& copyLast = {});
    void ClearStaging();
    bool Stopping() const { return m_control.StopRequested(); }
    // A stop may leave rows undone without a status of their own: such an update never reads as complete.
    const char* FinalMessageKey() const {
        return Stopping() ? "taskforceclosed" : m_failureSeen ? "pleaseretry" : "updatetaskcomplete";
    }
    RowEnd Failed(int status, int statusWhenStopping, bool counted) const {
        return {Stopping() ? statusWhenStopping : status, counted};
    }
    void SendStatus(int row, int status);
    QString NewDownloadFile() const;
    DownloadProgressFn ReportDownload() const;

    CTaskLink& m_link;
    const CSession& m_session;
    CBremProduct& m_product;
    CTaskControl& m_control;
    CRunFolder m_runFolder;
    CFolderLock m_cardLock;
    QString m_staging;  // the run's staging folder, a mirror of the card's layout
    QString m_unpacked; // where a brand package is extracted; only its "CarDB" tree goes on
    bool m_failureSeen = false;
};

int CUpdateRun::Run() {
    if (m_session.cardRoot.size() < 3)
        return 0;
    m_link.Busy();
    const bool ready = Prepare();
    m_link.ItemsDone(0);
    const int rowCount = m_link.RowCount();
    for (int row = 1; ready && row <= rowCount && !Stopping(); ++row)
        ProcessRow(row);
    ClearStaging();
    m_link.FinalMessage(LookupText(FinalMessageKey()));
    // The items-done count 0 would read as the percentage 0 and leave the page busy.
    if (rowCount > 0)
        m_link.ItemsDone(rowCount);
    else
        m_link.Progress(100);
    m_link.Idle();
    return 0;
}

// The run's own folder for its downloads and its staging, and the card to itself. False when a stop ended
// the wait for another run's card lock: no row is then worked on.
bool CUpdateRun::Prepare() {
    QString error;
    if (m_runFolder.Create(&error)) {
        m_staging = m_runFolder.Path() + QLatin1String(kStagingFolderName) + QLatin1Char('/');
        m_unpacked = m_runFolder.Path() + QStringLiteral("package/");
    } else {
        // Every row fails for want of a download file; the user hears why.
        m_link.Problem(error);
    }
    if (const QString folder = PrivateTempFolder(); !folder.isEmpty())
        RemoveStaleTempFiles(folder, {QStringLiteral("subcar"), QStringLiteral("insub")},
                             kStaleDownloadSeconds);
    return TakeCardLock(m_link, m_session.cardRoot, m_cardLock);
}

void CUpdateRun::ProcessRow(int row) {
    const CGridRow cells = m_link.ReadRow(row);
    const QString version = VersionOfLabel(cells.versionLabel);
    CBremCar* brand = FindBrand(m_product, cells);
    CBremProItem* package = brand ? nullptr : FindPackage(m_product, cells);
    if (!brand && !package)
        return;
    (brand ? brand->m_selected : package->m_selected) = cells.ticked ? 1 : 0;
    if (!cells.ticked)
        return;

    const QString downloadFile = NewDownloadFile();
    SendStatus(row, kRowDownloading);
    const RowEnd end = brand ? BrandRow(*brand, version, row, downloadFile)
                             : PackageRow(*package, version, row, downloadFile);
    SendStatus(row, end.status);
    if (end.counted)
        m_link.ItemsDone(row - 1);
    if (!downloadFile.isEmpty())
        RemoveFile(downloadFile);
    ClearStaging();
}

RowEnd CUpdateRun::BrandRow(CBremCar& brand, const QString& version, int row, const QString& downloadFile) {
    if (brand.IsVersionInstalled(m_session, version))
        return {kRowUpToDate, true};
    for (int attempt = 0; attempt < kBrandAttempts; ++attempt) {
        // Once a stop was asked for, no further attempt starts.
        if (attempt > 0 && Stopping())
            break;
        if (!brand.DownloadVersion(m_session, version, downloadFile, ReportDownload()))
            return Failed(kRowDownloadFailed, kRowDownloadAborted, false);
        SendStatus(row, kRowInstalling);
        const bool installed = InstallBrand(brand, version, row, downloadFile);
        // Whatever the attempt left in the run's folder goes; only the card keeps the version.
        RemoveFile(downloadFile);
        ClearStaging();
        if (installed)
            return {kRowUpToDate, true};
    }
    return Failed(kRowInstallFailed, kRowInstallAborted, true);
}

// Only the "CarDB" tree of a brand package goes onto the card. It is staged and measured first, so that the
// room check covers the whole of it.
bool CUpdateRun::InstallBrand(CBremCar& brand, const QString& version, int row, const QString& downloadFile) {
    if (m_staging.isEmpty() || !CreateFolderTree(m_unpacked) || !CreateFolderTree(m_staging) ||
        !Install7Z(m_unpacked, downloadFile) || !m_control.Proceed())
        return false;
    const QString packageTree = FindCardEntry(m_unpacked, QStringLiteral("CarDB"));
    if (packageTree.isEmpty() || !RenameFile(m_unpacked + packageTree, m_staging + QStringLiteral("CarDB")))
        return false;
    const uint64_t roomNeeded = FolderSize(m_staging) + kSpaceMarginBytes;
    if (FreeSpaceOnCard(m_session.cardRoot) < roomNeeded)
        m_link.SpaceLow(row, roomNeeded);
    // The page shows the row as paused meanwhile; a stop during the pause copies nothing.
    SendStatus(row, kRowInstalling);
    if (!m_control.Proceed() || !CopyStagingToCard(&IsMarkerFile))
        return false;
    brand.MarkVersion(version, 1);
    if (brand.IsVersionInstalled(m_session, version))
        return true;
    brand.MarkVersion(version, 0);
    return false;
}

// A common package goes onto the card together with the card files staged after it, in one copy: a package
// that fails to install changes no file of the card, and one that installs replaces each file whole.
RowEnd CUpdateRun::PackageRow(CBremProItem& package, const QString& version, int row,
                              const QString& downloadFile) {
    if (package.IsVersionInstalled(version))
        return {kRowUpToDate, true};
    if (!package.DownloadVersion(m_session, version, downloadFile, ReportDownload()))
        return Failed(kRowDownloadFailed, kRowDownloadAborted, false);
    SendStatus(row, kRowInstalling);
    if (m_staging.isEmpty() || !CreateFolderTree(m_staging) || !Install7Z(m_staging, downloadFile) ||
        !m_control.Proceed())
        return Failed(kRowInstallFailed, kRowInstallAborted, true);
    const bool configured = StageCardFiles(package);
    if (!m_control.Proceed() || !CopyStagingToCard())
        return Failed(kRowInstallFailed, kRowInstallAborted, true);
    // Without its menu configuration the package is on the card but does not count as installed.
    if (!configured)
        return {kRowInstallFailed, true};
    package.MarkVersion(version, 1);
    return {kRowUpToDate, true};
}

// After a common package: the card language files, the menu configuration, the custom files and the update
// log are gathered in the staging folder in the card's layout. True when the menu configuration arrived; the
// custom files and the update log count only in so far as they were staged.
bool CUpdateRun::StageCardFiles(const CBremProItem& package) {
    const QString systemFolder = m_staging + QStringLiteral("sys/");
    if (CreateFolderTree(systemFolder))
        WriteCardLanguage(systemFolder, m_session.packageLang);
    const bool configured =
        GetMenuConfig(m_session, package.m_productInfoId, m_session.packageLang.toLower(), m_staging)
            .Succeeded();
    if (!m_control.Proceed())
        return false;
    GetCustomFiles(m_session, m_staging);
    WriteUpdateLog(m_staging);
    return configured;
}

// Nothing is ever written where a card was taken out: the copy would make a missing card root again, on
// whatever lies beneath it.
bool CUpdateRun::CopyStagingToCard(const CopyLastPredicate& copyLast) {
    if (!CardIsPresent(m_session.cardRoot))
        return false;
    const CTreeCopy copy = CopyFolderTree(m_staging, m_session.cardRoot, copyLast);
    if (!copy.problem.isEmpty())
        m_link.Problem(copy.problem);
    return copy.complete;
}

void CUpdateRun::ClearStaging() {
    if (m_staging.isEmpty())
        return;
    RemoveFolderTree(m_staging);
    RemoveFolderTree(m_unpacked);
}

void CUpdateRun::SendStatus(int row, int status) {
    if (status >= kRowDownloadFailed)
        m_failureSeen = true;
    m_link.RowStatus(row, status);
}

QString CUpdateRun::NewDownloadFile() const {
    return m_runFolder.Path().isEmpty() ? QString()
                                        : MakeUniqueTempFile(m_runFolder.Path(), QStringLiteral("subcar"));
}

DownloadProgressFn CUpdateRun::ReportDownload() const {
    return [&link = m_link](qint64 received, qint64 total) { link.DownloadProgress(received, total); };
}

} // namespace

int UpdateTaskThread(CTaskLink& link, const CSession& session, CBremProduct& product) {
    return CUpdateRun(link, session, product).Run();
}
