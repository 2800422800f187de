// The net layer's tests. With --netns or --bound first, the tests that need
// the private network namespace, or the slow tests of the time bounds (also in
// the namespace), run instead (under tests/server/in-netns.sh).
#include <QCoreApplication>

#include <cstring>

int runCrcPackageTests(int argc, char **argv);
int runHttpTests(int argc, char **argv);
int runNamespaceTests(int argc, char **argv);
int runBoundTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const struct
    {
        const char *option;
        int (*run)(int, char **);
    } modes[] = {{"--netns", runNamespaceTests}, {"--bound", runBoundTests}};
    for (const auto &mode : modes)
        if (argc > 1 && strcmp(argv[1], mode.option) == 0) {
            argv[1] = argv[0];
            return mode.run(argc - 1, argv + 1);
        }
    const int crcPackageFailures = runCrcPackageTests(argc, argv);
    return runHttpTests(argc, argv) + crcPackageFailures;
}
