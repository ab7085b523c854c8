#include "engine/update_task.h"

#include "core/globals.h"
#include "core/language.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/catalogue_model.h"
#include "engine/task_link.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "install/package_installer.h"
#include "install/update_log.h"
#include "platform/temp_folder.h"
#include "server/catalogue_calls.h"

#include <QStringList>

std::atomic<uint64_t> g_lastPackageSize{0};

namespace {

constexpr int kBrandAttempts = 5;
// How long a download or member file must have lain untouched before an update takes it for the leftover of
// a program that was killed: far longer than any live transfer leaves its file alone.
constexpr qint64 kStaleDownloadSeconds = 600;

bool Stopping() {
    return g_stopRequested.load() != 0;
}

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
// they are copied only once the rest of the version has arrived.
bool IsMarkerFile(const QString& relativePath) {
    const QString name = relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1String("data."), Qt::CaseInsensitive);
}

// A folder of the card's layout inside base, found as the card's file system would find it.
QString CardLayoutFolder(const QString& base, const QString& name) {
    const QString existing = FindCardEntry(base, name);
    return JoinSafely(base, existing.isEmpty() ? name : existing);
}

// How a row ended: the final status, and whether the row counts as done (a failed download ends the row at
// once, without its final status and progress).
struct RowEnd {
    int status = 0;
    bool counted = true;
};

class CUpdateRun {
public:
    CUpdateRun(CTaskLink& link, CBremProduct& product)
        : m_link(link), m_product(product), m_staging(StagingFolder()) {}

    int Run();

private:
    void ProcessRow(int row);
    RowEnd BrandRow(CBremCar& brand, const QString& version, int row, const QString& downloadFile);
    bool InstallStagedBrand(CBremCar& brand, const QString& version, int row);
    RowEnd PackageRow(CBremProItem& package, const QString& version, int row, const QString& downloadFile);
    bool StageCardFiles();
    void SendStatus(int row, int status);
    QString NewDownloadFile() const;
    DownloadProgressFn ReportDownload() const;

    CTaskLink& m_link;
    CBremProduct& m_product;
    const QString m_staging;
    bool m_failureSeen = false;
};

int CUpdateRun::Run() {
    if (g_sdCardRoot.size() < 3)
        return 0;
    m_link.Busy();
    // Only one update runs at a time (the program's lock), so what an earlier one left is no one's now.
    RemoveFolderTree(m_staging);
    if (const QString folder = PrivateTempFolder(); !folder.isEmpty())
        RemoveStaleTempFiles(folder, {QStringLiteral("subcar"), QStringLiteral("insub")},
                             kStaleDownloadSeconds);
    m_link.ItemsDone(0);
    const int rowCount = m_link.RowCount();
    for (int row = 1; row <= rowCount && !Stopping(); ++row)
        ProcessRow(row);
    RemoveFolderTree(m_staging);
    m_link.FinalMessage(LookupText(m_failureSeen ? "pleaseretry" : "updatetaskcomplete"));
    // The items-done count 0 would read as the percentage 0 and leave the page busy.
    if (rowCount > 0)
        m_link.ItemsDone(rowCount);
    else
        m_link.Progress(100);
    m_link.Idle();
    return 0;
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
    RemoveFolderTree(m_staging);
}

RowEnd CUpdateRun::BrandRow(CBremCar& brand, const QString& version, int row, const QString& downloadFile) {
    if (brand.IsVersionInstalled(version))
        return {kRowUpToDate, true};
    for (int attempt = 0; attempt < kBrandAttempts; ++attempt) {
        m_link.PassGate();
        if (!brand.DownloadVersion(version, downloadFile, ReportDownload()))
            return {Stopping() ? kRowDownloadAborted : kRowDownloadFailed, false};
        SendStatus(row, kRowInstalling);
        m_link.PassGate();
        const bool installed = !m_staging.isEmpty() && CreateFolderTree(m_staging) &&
                               Install7Z(m_staging, downloadFile) && InstallStagedBrand(brand, version, row);
        // Whatever the attempt left in the staging folder goes; only the card keeps the version.
        RemoveFile(downloadFile);
        RemoveFolderTree(m_staging);
        if (installed)
            return {kRowUpToDate, true};
    }
    return {Stopping() ? kRowInstallAborted : kRowInstallFailed, true};
}

// Only the "CarDB" tree of a brand package goes onto the card. It is measured first, so that the room check
// covers the whole of it.
bool CUpdateRun::InstallStagedBrand(CBremCar& brand, const QString& version, int row) {
    const QString stagedTree = CardLayoutFolder(m_staging, QStringLiteral("CarDB"));
    g_lastPackageSize = 0;
    g_lastPackageSize = FolderSize(stagedTree);
    if (FreeSpaceOnCard() < g_lastPackageSize + kSpaceMarginBytes)
        m_link.SpaceLow(row);
    SendStatus(row, kRowInstalling);
    m_link.PassGate();
    bool everyFileArrived = false;
    CopyFolderTree(stagedTree, CardLayoutFolder(g_sdCardRoot, QStringLiteral("CarDB")), &everyFileArrived,
                   &IsMarkerFile);
    brand.MarkVersion(version, 1);
    if (everyFileArrived && brand.IsVersionInstalled(version))
        return true;
    brand.MarkVersion(version, 0);
    return false;
}

RowEnd CUpdateRun::PackageRow(CBremProItem& package, const QString& version, int row,
                              const QString& downloadFile) {
    if (package.IsVersionInstalled(version))
        return {kRowUpToDate, true};
    m_link.PassGate();
    if (!package.DownloadVersion(version, downloadFile, ReportDownload()))
        return {Stopping() ? kRowDownloadAborted : kRowDownloadFailed, false};
    SendStatus(row, kRowInstalling);
    m_link.PassGate();
    // A common package goes straight onto the card: never onto the place of a card that was taken out.
    if (!CardIsPresent() || !Install7Z(g_sdCardRoot, downloadFile))
        return {Stopping() ? kRowInstallAborted : kRowInstallFailed, true};
    package.MarkVersion(version, 1);
    m_link.PassGate();
    if (StageCardFiles())
        return {kRowUpToDate, true};
    package.MarkVersion(version, 0);
    return {kRowInstallFailed, true};
}

// After a common package: the card language files, the menu configuration and the custom files are
// gathered in the staging folder in the card's layout, the update log is written, and the staging folder
// is copied onto the card. True when the menu configuration arrived and every staged file reached the
// card; the custom files and the update log count only in so far as they were staged.
bool CUpdateRun::StageCardFiles() {
    if (m_staging.isEmpty())
        return false;
    const QString systemFolder = m_staging + QStringLiteral("sys/");
    if (CreateFolderTree(systemFolder))
        WriteCardLanguage(systemFolder, theApp.m_packageLang);
    const bool configured = GetMenuConfig(theApp.m_packageLang.toLower(), m_staging);
    m_link.PassGate();
    GetCustomFiles(m_staging);
    WriteUpdateLog();
    m_link.PassGate();
    // The copy would make a missing card root again.
    if (!CardIsPresent())
        return false;
    bool everyFileArrived = false;
    CopyFolderTree(m_staging, g_sdCardRoot, &everyFileArrived);
    return configured && everyFileArrived;
}

void CUpdateRun::SendStatus(int row, int status) {
    if (status >= kRowDownloadFailed)
        m_failureSeen = true;
    m_link.RowStatus(row, status);
}

QString CUpdateRun::NewDownloadFile() const {
    const QString folder = PrivateTempFolder();
    return folder.isEmpty() ? QString() : MakeUniqueTempFile(folder, QStringLiteral("subcar"));
}

DownloadProgressFn CUpdateRun::ReportDownload() const {
    return [&link = m_link](qint64 received, qint64 total) { link.DownloadProgress(received, total); };
}

} // namespace

int UpdateTaskThread(CTaskLink& link, CBremProduct& product) {
    return CUpdateRun(link, product).Run();
}
