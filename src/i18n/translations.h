#pragma once
// The programs' texts in the user's language: the first that
// QLocale::system() names (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).

#include <QString>

// Where an installed program finds the translations: beside it, as the build
// tree has them too.
QString translationsBesideProgram();

// Installs into the running application our translation for the user's
// language from directory, and Qt's own for its dialog buttons. English and
// the C locale load nothing: the source texts are English. Returns whether
// ours was found.
bool loadTranslations(const QString &directory = translationsBesideProgram());

// The usage line that starts the help of Qt's QCommandLineParser, in the
// language loaded, for program.
QString qtUsageLine(const QString &program);
