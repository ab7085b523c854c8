#pragma once

#include <QString>
#include <QtTest>

// Gives the test process a private folder of its own and points TMPDIR, XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME into it, and installs a message handler that fails the test on any warning but the one
// line the offscreen platform prints on every show. Call before the application object is made.
void PrepareTestEnvironment();

// The private folder of this test process (made by PrepareTestEnvironment).
QString TestRootFolder();

// Removes the private folder; called when the tests have run.
void RemoveTestEnvironment();

// Writes bytes to path (creating parent folders); fails the test when it cannot.
void WriteTestFile(const QString& path, const QByteArray& bytes);
QByteArray ReadTestFile(const QString& path);

#define ZELKA_TEST_MAIN_WITH(ApplicationClass, TestObject)                                                   \
    int main(int argc, char** argv) {                                                                        \
        PrepareTestEnvironment();                                                                            \
        int result;                                                                                          \
        {                                                                                                    \
            ApplicationClass application(argc, argv);                                                        \
            TestObject test;                                                                                 \
            result = QTest::qExec(&test, argc, argv);                                                        \
        }                                                                                                    \
        RemoveTestEnvironment();                                                                             \
        return result;                                                                                       \
    }

// For tests of code without widgets.
#define ZELKA_TEST_MAIN(TestObject) ZELKA_TEST_MAIN_WITH(QCoreApplication, TestObject)
// For tests that show widgets (include <QApplication> first).
#define ZELKA_GUI_TEST_MAIN(TestObject) ZELKA_TEST_MAIN_WITH(QApplication, TestObject)
