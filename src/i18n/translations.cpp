#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstring>

namespace {

// One file per language for both programs, which share the engine's words.
const char *const OUR_FILES = "quorvex-update";
const char *const QT_FILES = "qtbase";
const char *const BEFORE_LANGUAGE = "_";
// Qt's words, which its own translation holds, not ours.
const char *const QT_PARSER = "QCommandLineParser";
const char *const QT_USAGE = "Usage: %1";

QString qtTranslations()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

// The C library's locale of messages, as QCoreApplication set it from the
// environment. C (also when the locale asked for is not installed) keeps the
// source texts whatever LANGUAGE says, as gettext does.
bool messagesInC()
{
    const char *const name = std::setlocale(LC_MESSAGES, nullptr);
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

bool isSourceLanguage(const QLocale &language)
{
    return language.language() == QLocale::English || language.language() == QLocale::C;
}

// files_LANGUAGE.qm from directory, owned by the application.
bool install(const QLocale &language, const char *files, const QString &directory)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(language, files, BEFORE_LANGUAGE, directory) &&
        QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace

QString translationsBesideProgram()
{
    return QCoreApplication::applicationDirPath() + "/" + TRANSLATIONS_FROM_PROGRAM;
}

// The user's languages in their order: English, or the first one we have.
bool loadTranslations(const QString &directory)
{
    if (messagesInC())
        return false;
    for (const QString &name : QLocale::system().uiLanguages()) {
        const QLocale language(name);
        if (isSourceLanguage(language))
            return false;
        if (install(language, OUR_FILES, directory)) {
            install(language, QT_FILES, qtTranslations());
            return true;
        }
    }
    return false;
}

QString qtUsageLine(const QString &program)
{
    return QCoreApplication::translate(QT_PARSER, QT_USAGE).arg(program);
}
