#pragma once
// The tests of the programs in other languages run as a German desktop
// session starts its programs: in German from the start, before Qt reads it.
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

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

// Texts that German and French have from English: the product's name, Qt's OK.
const QStringList BORROWED_FROM_ENGLISH = {"Quorvex Update Tool", "OK"};

// A text a translator has to translate: one with words that are not borrowed.
inline bool needsTranslation(const QString &text)
{
    return text.contains(QRegularExpression("\\p{L}")) && !BORROWED_FROM_ENGLISH.contains(text);
}

// Each English text that needs a translation differs from the translated one
// beside it; says which did not.
inline QString leftInEnglish(const QStringList &english, const QStringList &translated)
{
    if (english.size() != translated.size())
        return QString("%1 texts in English, %2 translated:\n%3\n%4")
            .arg(english.size())
            .arg(translated.size())
            .arg(english.join('\n'), translated.join('\n'));
    for (int i = 0; i < english.size(); ++i)
        if (needsTranslation(english[i]) && translated[i] == english[i])
            return "left in English: " + english[i];
    return {};
}
