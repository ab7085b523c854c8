#pragma once

#include <string>

// The main program's file name as the helper looks for it. Letter case is ignored, so the delivered file
// "Zelka Update Utility" matches; a program file the user has renamed is never touched.
inline constexpr const char* kMainProgramName = "Zelka update utility";
// The spelling preferred when a case-sensitive file system holds several matches, and the name a new
// program file gets when none is in place.
inline constexpr const char* kDeliveredProgramName = "Zelka Update Utility";
// The folder next to the program where a new program file waits.
inline constexpr const char* kStagingFolderName = "temp";

// The folder of the helper's own program file, without a trailing '/'; empty when it cannot be read.
std::string OwnProgramFolder();

// The full path of the entry of folder whose name equals name without regard to ASCII letter case; empty
// when there is none. Among several matches the one spelled exactly as preferred wins, else the first in
// byte order, so the choice never depends on the order the folder lists its entries in.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name,
                                  const std::string& preferred);

// Moves the staged program file (programFolder/temp/<main program>) over the main program file with a
// single rename, which replaces the old file in one step: there is never a moment without a program file,
// and a failed move leaves the old one in place. The new file takes the old file's permission bits so that
// it stays executable. When no staged file exists nothing is touched. Returns whether the new file is in
// place.
bool ReplaceProgramFile(const std::string& programFolder);
