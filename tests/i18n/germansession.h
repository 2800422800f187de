#pragma once
// The tests of the programs in other languages run as a German desktop
// session starts its programs: in German from the start, before Qt reads it.
#include <QtTest>

constexpr char GERMAN[] = "de_DE.UTF-8";
constexpr char LOCALE_VARIABLE[] = "LC_ALL";

template <typename Application, typename Test> int runInGermanSession(int argc, char **argv)
{
    qputenv(LOCALE_VARIABLE, GERMAN);
    qunsetenv("LANGUAGE");
    Application app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
