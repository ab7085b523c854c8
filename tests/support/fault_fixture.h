#pragma once

#include "catalogue_fixture.h"
#include "stand_in_server.h"
#include "support/package_fixture.h"

#include <QString>
#include <QStringList>

#include <string>

// Pieces the fault tests of both front ends share: broken packages, a card that can fill up, and the checks
// that an update left the card and the temporary folder as they must be.

// The archive cut off in the middle: its closing header is missing.
std::string TruncatedArchive(const std::string& archive);
// The archive with bytes flipped in the middle of its packed data: it opens, but its data does not
// extract.
std::string DamagedArchive(const std::string& archive);
// An archive stored without compression and not solid (SevenZipPackage with "-m0=Copy", "-ms=off") with a
// byte changed in the middle of one item's data: it opens, and only that item fails its check.
std::string ArchiveWithDamagedItem(const std::string& storedArchive, const QByteArray& itemData);
// The archive with a byte changed in its closing header: it does not open.
std::string ArchiveWithDamagedHeaders(const std::string& archive);
// An archive of one stored file whose headers are not compressed ("-m0=Copy", "-mhc=off") with the file's
// method changed to one that no decoder knows, and the headers' checksums made right again: it opens, and
// its item fails for want of the method.
std::string ArchiveWithUnknownMethod(const std::string& storedArchive);
// The fault tests' faults for a package, by name: "cut short" (the connection dropped half-way), "stall"
// (the server stops sending half-way), "status 500", "truncated 7z", "damaged 7z" (package holds the
// package's bytes).
StandInFault PackageFault(const QString& name, const std::string& package);
// A 7z archive holding one file of size zero bytes at itemPath, made in workFolder without writing the file
// itself to disk, and a small marker file at markerPath when one is named; empty when the tool failed.
std::string SevenZipOfZeros(const QString& workFolder, const QString& itemPath, qint64 size,
                            const QString& markerPath = QString());
// Bytes that do not compress.
QByteArray NoiseBytes(int size, quint32 seed);
// A brand version's files with some weight, for tests that slow a download down or cut it: the marker
// "data.EN" and count files of fileBytes bytes of noise ("part/0000.bin" ...) in "CarDB/<path>/<version>/".
// The noise follows the brand path and seed.
Files NoisyBrandFiles(const QString& path, const QString& version, int count, int fileBytes,
                      quint32 seed = 0);

// Where the fault catalogue's packages are served from, below /files/.
inline constexpr char kLauncherFile[] = "packages/Launcher/V3.0.7z";
inline constexpr char kAlphaFile[] = "packages/ALPHA/V1.1.7z";
inline constexpr char kBetaFile[] = "packages/BETA/V2.0.7z";

// The catalogue both front ends' fault tests update from: the small catalogue with the common package
// Launcher V3.0 and the brands Alpha V1.1 and Beta V2.0 as real 7z archives (made in workFolder), and the
// files each of them holds.
struct CFaultCatalogue {
    explicit CFaultCatalogue(const QString& workFolder);

    Files launcher;
    Files alpha;
    Files beta;
    std::string alphaArchive;
    CCatalogueFixture catalogue;
};

// The path the stand-in server serves a catalogue file at.
std::string Served(const char* file);

// Files of expected that the folder does not hold with exactly these bytes.
QStringList FilesDiffering(const QString& folder, const Files& expected);
// Whether the file holds exactly size zero bytes.
bool HoldsZeros(const QString& path, qint64 size);
// The files of a package map whose path starts with prefix.
Files FilesUnder(const Files& files, const QString& prefix);

// A request hook for the stand-in server that takes the card away (removes its folder) when the package file
// is asked for. Beta's package is downloaded while Alpha goes onto the card, so for it the hook waits until
// Alpha has arrived there: the card goes away at the second brand.
CStandInServer::RequestHook RemoveCardWhenAsked(const char* file, const QString& card);

// The path that a file descriptor of this process stands for: write seams use it to pick the writes of a
// card.
QString PathOfDescriptor(int descriptor);

// A tmpfs of its own mounted over a folder for the life of the object (the tests run as root), so that a
// test can let the card fill up for real. Unmounted on destruction, whatever the test did.
class CCardMount {
public:
    // options such as "size=256k".
    CCardMount(const QString& folder, const QString& options);
    ~CCardMount();
    CCardMount(const CCardMount&) = delete;
    CCardMount& operator=(const CCardMount&) = delete;

    bool Mounted() const { return m_mounted; }
    // Changes the options of the mounted file system (a larger size, say). False when it cannot.
    bool Remount(const QString& options);
    QString Error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};
