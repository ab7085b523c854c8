// Feeds string files to the UI string loader and looks a few keys up. Whatever the file holds, loading must
// end without a crash, a hang or a leak, and a lookup must answer.

#include "fuzz_support.h"

#include "core/ui_strings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString file = FuzzSandbox() + QStringLiteral("/input/strings.xml");
    WriteFuzzFile(file, data, size);
    LoadStringTable(file);
    for (const char* key : {"a", "login", "wronguserpassword", ""})
        LookupText(key);
    return 0;
}
