/*
 * Finds the staged program file below the helper's own folder and renames it over the main program
 * file. ReplaceProgramFile looks up the staging folder, the staged file and the current program
 * file in turn, and gives up before the rename if a check fails. An empty path stands for "not
 * found" or "not readable" between these functions.
 */
#include "program_swap.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Independent of the locale: bytes outside A to Z, including those of UTF-8 letters, must match
// exactly.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& left, const std::string& right) {
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (FoldAscii(left[i]) != FoldAscii(right[i]))
            return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    // Because lstat does not follow links, a symbolic link is not accepted as a staged file.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A freshly ended main program may still be letting go of its file; one more try a second later.
bool RenameWithOneRetry(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    sleep(1);
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

std::string OwnProgramFolder() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        // readlink cuts a long path without an error, so a full buffer may hold only part of it:
        // 256 bytes returned into 256 leads to another try with 512.
        if (size_t(length) < buffer.size()) {
            const std::string path(buffer.data(), size_t(length));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name,
                                  const std::string& preferred) {
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return std::string();
    std::string found;
    while (const dirent* entry = readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (!SameIgnoringCase(entryName, name))
            continue;
        // Once the preferred spelling is found nothing replaces it. Otherwise the smaller name
        // wins: "ZELKA" beats "zelka" because 'Z' is 90 and 'z' is 122.
        if (found.empty() || entryName == preferred || (found != preferred && entryName < found))
            found = entryName;
    }
    closedir(listing);
    return found.empty() ? std::string() : folder + '/' + found;
}

bool ReplaceProgramFile(const std::string& programFolder) {
    if (programFolder.empty())
        return false;
    const std::string stagingFolder =
        FindEntryIgnoringCase(programFolder, kStagingFolderName, kStagingFolderName);
    if (stagingFolder.empty())
        return false;
    const std::string staged = FindEntryIgnoringCase(stagingFolder, kMainProgramName, kDeliveredProgramName);
    if (staged.empty() || !IsRegularFile(staged))
        return false;

    std::string target = FindEntryIgnoringCase(programFolder, kMainProgramName, kDeliveredProgramName);
    if (target.empty()) {
        target = programFolder + '/' + kDeliveredProgramName;
    } else {
        struct stat info {};
        if (stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        // A new file that lost the executable bit would leave the user without a program.
        if (chmod(staged.c_str(), info.st_mode & 07777) != 0)
            return false;
    }
    return RenameWithOneRetry(staged, target);
}
