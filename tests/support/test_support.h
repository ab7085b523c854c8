#pragma once

#include "core/session.h"

#include <QString>
#include <QStringList>
#include <QtTest>

// Gives the test process a private folder of its own and points TMPDIR, XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME and XDG_CONFIG_DIRS into it, and DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS at UnservedBusAddress. Call before the application object is made.
void PrepareTestEnvironment();

// What the bus variables name unless a test starts a bus of its own: a socket nobody listens on, so that no
// test ever reaches the machine's own buses.
QString UnservedBusAddress();

// The private folder of this test process (made by PrepareTestEnvironment).
QString TestRootFolder();

// Removes the private folder; called when the tests have run.
void RemoveTestEnvironment();

// Writes bytes to path (creating parent folders); fails the test when it cannot.
void WriteTestFile(const QString& path, const QByteArray& bytes);
QByteArray ReadTestFile(const QString& path);

// The texts as a list, for comparing with a list of lines.
QStringList Lines(std::initializer_list<const char*> lines);

// Every path below folder, relative to it, sorted; hidden ones too.
QStringList TreeListing(const QString& folder);

// The session of the small test catalogue's mechanic after a login (token, serial number A1, package language
// EN), with an empty card folder below the test's private folder as its card root; the card root is empty
// when the folder could not be made.
CSession SessionWithEmptyCard();

// Runs the test object with QtTest; returns non-zero when a test failed or any unexpected warning was
// printed. QtTest installs its own message handler when it starts logging, so ours is put in front of it
// after that.
int RunTestObject(QObject* test, int argc, char** argv);

#define ZELKA_TEST_MAIN_WITH(ApplicationClass, TestObject)                                                   \
    int main(int argc, char** argv) {                                                                        \
        PrepareTestEnvironment();                                                                            \
        int result;                                                                                          \
        {                                                                                                    \
            ApplicationClass application(argc, argv);                                                        \
            TestObject test;                                                                                 \
            result = RunTestObject(&test, argc, argv);                                                       \
        }                                                                                                    \
        RemoveTestEnvironment();                                                                             \
        return result;                                                                                       \
    }

// For tests of code without widgets.
#define ZELKA_TEST_MAIN(TestObject) ZELKA_TEST_MAIN_WITH(QCoreApplication, TestObject)
// For tests that show widgets (include <QApplication> first).
#define ZELKA_GUI_TEST_MAIN(TestObject) ZELKA_TEST_MAIN_WITH(QApplication, TestObject)
