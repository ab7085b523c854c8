// Feeds package files to the installer. Whatever the bytes, the installer must not crash, hang or leak, must
// write nothing outside the destination folder and must leave no temporary file behind. The 7-Zip tool and
// library are not set, so archive members and archives fail at once instead of starting programs.

#include "fuzz_support.h"

#include "install/package_installer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString package = FuzzSandbox() + QStringLiteral("/input/package.bin");
    WriteFuzzFile(package, data, size);
    const QString destination = FreshTargetFolder(QStringLiteral("card"));
    // Whether the bytes installed is no matter here: what the installer wrote, and where, is.
    static_cast<void>(Install7Z(destination, package));
    CheckOnlyInside({destination});
    CheckNoTemporaryFileLeft();
    return 0;
}
