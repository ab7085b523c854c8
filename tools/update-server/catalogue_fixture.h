#pragma once

#include <map>
#include <string>
#include <vector>

// Writes a catalogue folder for the stand-in server, so that a test makes the server it needs in a few lines:
//
//     CCatalogueFixture fixture = CCatalogueFixture::Small();
//     fixture.brands[0].versions[0].bytes = SevenZipBytes();
//     fixture.WriteTo(folder);
//     CStandInServer server(folder);
//
// A file path left empty gets a name of its own in the folder. Every member is plain data: change what the
// test is about and keep the rest.

struct FixtureVersion {
    std::string version;     // such as "V1.0"
    std::string publishTime; // such as "2020-01-02"
    std::string bytes;       // the package file
    std::string path;        // where the file lies in the folder; also the path the client asks for
};

struct FixtureBrand {
    std::string name; // "carKindName"
    std::string path; // the brand's folder on the card
    std::vector<FixtureVersion> versions;
    std::string langId; // when set, only the catalogue for this language lists the brand
};

struct FixturePackage {
    std::string name;
    int productInfoId = 0;
    std::vector<FixtureVersion> versions;
};

struct FixtureAccount {
    std::string name; // "memberAccount"
    std::string password;
    int memberId = 0;
    int identity = 0; // 2 marks a dealer
    std::vector<std::string> serialNumbers;
    std::string email;
    std::string phone;
    std::string address;
    std::string token; // empty: the server makes "tk" + member number
};

struct FixtureLanguage {
    std::string langId;      // "langID"
    std::string code;        // "name"
    std::string displayName; // "langname"
};

class CCatalogueFixture {
public:
    std::vector<FixtureAccount> accounts;
    std::map<std::string, std::vector<FixtureLanguage>> languages; // by serial number
    std::vector<FixtureBrand> brands;
    std::vector<FixturePackage> packages;
    std::map<std::string, std::string> menuConfigs;                        // language code -> file bytes
    std::map<std::string, std::map<std::string, std::string>> customFiles; // serial number -> name -> bytes

    // A small complete catalogue: a dealer "mechanic" (password "wrench-1", member 7, serial numbers A1 and
    // B2, token "tok-mechanic") and an owner "owner" (password "owner-pw1", member 8, serial number B2);
    // English and German for A1, English for B2; brands Alpha (ALPHA: V1.0 of 2020-01-02, V1.1 of
    // 2020-03-04) and Beta (BETA: V2.0 of 2021-05-06); common packages Launcher (7: V3.0) and ecudata
    // (9: V1.0); an English menu configuration; custom files sys/a.bin and b.txt for A1.
    static CCatalogueFixture Small();

    // Writes catalogue.json and every file into folder (made when missing). False when a file cannot be
    // written.
    bool WriteTo(const std::string& folder) const;
};
