/*
 * Turns the fixture's plain structs into a folder on disk: one JSON catalogue plus the files it
 * points to. The path helpers work out where a file lies from its owner and name, and the same
 * result goes into the catalogue and to the file writer, so the two agree. Files are written while
 * the JSON is being built, and the catalogue itself comes last. A failed write is remembered but
 * does not stop the rest.
 */
#include "catalogue_fixture.h"

#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, opening the file fails and
    // the stream reports it at the end.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing before the test brings out errors on bytes still in the buffer, which the
    // destructor would drop silently.
    return bool(file.flush());
}

// Names from the catalogue may be hostile on purpose (tests of the client give them "..", absolute paths,
// backslashes or zero characters); the folder keeps such a file under a name of its own.
bool IsPlainRelativePath(const std::string& path) {
    // Two dots are refused anywhere, so a name such as "a..b" is also stored under a made-up name.
    return !path.empty() && path.front() != '/' && path.find("..") == std::string::npos &&
           path.find('\\') == std::string::npos && path.find('\0') == std::string::npos;
}

std::string StoredPath(const std::string& folder, const std::string& wanted) {
    if (IsPlainRelativePath(wanted))
        return folder + "/" + wanted;
    // The number depends on the whole wanted name, so asking again in the same run gives the same
    // path, and none of the name's own characters reach the disk.
    return folder + "/unsafe-" + std::to_string(std::hash<std::string>()(wanted));
}

// A path already set wins. Otherwise owner "ALPHA" and version "V1.0" give
// "packages/ALPHA/V1.0.bin".
std::string VersionPath(const std::string& owner, const FixtureVersion& version) {
    return version.path.empty() ? StoredPath("packages", owner + "/" + version.version + ".bin")
                                : version.path;
}

Json::Value VersionList(const std::string& owner, const std::vector<FixtureVersion>& versions) {
    Json::Value list(Json::arrayValue);
    for (const FixtureVersion& version : versions) {
        Json::Value entry;
        entry["version"] = version.version;
        entry["publishTime"] = version.publishTime;
        entry["path"] = VersionPath(owner, version);
        list.append(entry);
    }
    return list;
}

// The bytes are a short text naming owner and version, so a test can tell the packages apart. The
// path stays empty and is chosen by VersionPath.
FixtureVersion Version(const std::string& owner, const std::string& version, const std::string& publishTime) {
    return {version, publishTime, "package " + owner + " " + version, {}};
}

} // namespace

CCatalogueFixture CCatalogueFixture::Small() {
    CCatalogueFixture fixture;
    // The values are matched to the struct's members by position, so reordering those members
    // means changing these lists too.
    fixture.accounts = {
        {"mechanic",
         "wrench-1",
         7,
         2,
         {"A1", "B2"},
         "mechanic@example.test",
         "555-0100",
         "1 Workshop Road",
         "tok-mechanic"},
        {"owner", "owner-pw1", 8, 1, {"B2"}, "owner@example.test", "555-0199", "2 Garage Lane", {}},
    };
    fixture.languages["A1"] = {{"1033", "EN", "English"}, {"1031", "DE", "Deutsch"}};
    fixture.languages["B2"] = {{"1033", "EN", "English"}};
    fixture.brands = {
        {"Alpha",
         "ALPHA",
         {Version("ALPHA", "V1.0", "2020-01-02"), Version("ALPHA", "V1.1", "2020-03-04")},
         {}},
        {"Beta", "BETA", {Version("BETA", "V2.0", "2021-05-06")}, {}},
    };
    fixture.packages = {
        {"Launcher", 7, {Version("Launcher", "V3.0", "2022-01-01")}},
        {"ecudata", 9, {Version("ecudata", "V1.0", "2022-02-02")}},
    };
    fixture.menuConfigs["en"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<menu/>\n";
    fixture.customFiles["A1"] = {{"sys/a.bin", "custom a"}, {"b.txt", "custom b"}};
    return fixture;
}

// Does not stop at the first failure, so a false result can leave a partly written folder.
bool CCatalogueFixture::WriteTo(const std::string& folder) const {
    const std::filesystem::path root(folder);
    bool ok = true;
    Json::Value catalogue(Json::objectValue);

    for (const FixtureAccount& account : accounts) {
        Json::Value entry;
        entry["memberAccount"] = account.name;
        entry["password"] = account.password;
        entry["memberID"] = account.memberId;
        entry["identity"] = account.identity;
        entry["sns"] = Json::Value(Json::arrayValue);
        for (const std::string& serialNumber : account.serialNumbers)
            entry["sns"].append(serialNumber);
        entry["email"] = account.email;
        entry["phone"] = account.phone;
        entry["address"] = account.address;
        if (!account.token.empty())
            entry["token"] = account.token;
        // The first append turns the null member into an array; with no accounts the key is absent
        // from the catalogue.
        catalogue["accounts"].append(entry);
    }
    for (const auto& [serialNumber, list] : languages) {
        // Set to an array at once, so a serial number without languages is still listed, with an
        // empty list.
        Json::Value& entries = catalogue["languages"][serialNumber] = Json::Value(Json::arrayValue);
        for (const FixtureLanguage& language : list) {
            Json::Value entry;
            entry["langID"] = language.langId;
            entry["name"] = language.code;
            entry["langname"] = language.displayName;
            entries.append(entry);
        }
    }
    for (const FixtureBrand& brand : brands) {
        Json::Value entry;
        entry["carKindName"] = brand.name;
        entry["path"] = brand.path;
        entry["carKindFiles"] = VersionList(brand.path, brand.versions);
        if (!brand.langId.empty())
            entry["langId"] = brand.langId;
        catalogue["brands"].append(entry);
        // WriteFile stands left of the && so that it runs even after an earlier file has failed.
        for (const FixtureVersion& version : brand.versions)
            ok = WriteFile(root / VersionPath(brand.path, version), version.bytes) && ok;
    }
    for (const FixturePackage& package : packages) {
        Json::Value entry;
        entry["name"] = package.name;
        entry["productInfoID"] = package.productInfoId;
        entry["vers"] = VersionList(package.name, package.versions);
        catalogue["commonPackages"].append(entry);
        for (const FixtureVersion& version : package.versions)
            ok = WriteFile(root / VersionPath(package.name, version), version.bytes) && ok;
    }
    for (const auto& [code, bytes] : menuConfigs) {
        const std::string path = "menu/" + code + "/config.xml";
        catalogue["menuConfig"][code] = path;
        ok = WriteFile(root / path, bytes) && ok;
    }
    for (const auto& [serialNumber, files] : customFiles) {
        for (const auto& [name, bytes] : files) {
            // The wanted name stays the key in the catalogue and only the stored path changes:
            // "../x" for A1 is listed as "../x" but lies in "custom/A1/unsafe-" plus a number.
            const std::string path = StoredPath("custom/" + serialNumber, name);
            catalogue["customFiles"][serialNumber][name] = path;
            ok = WriteFile(root / path, bytes) && ok;
        }
    }
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return WriteFile(root / "catalogue.json", Json::writeString(writer, catalogue) + "\n") && ok;
}
