// The net layer's tests. With --netns first, the tests that need the private
// network namespace run instead (under tests/server/in-netns.sh).
#include <QCoreApplication>

#include <cstring>

int runCrcPackageTests(int argc, char **argv);
int runHttpTests(int argc, char **argv);
int runNamespaceTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--netns") == 0) {
        argv[1] = argv[0];
        return runNamespaceTests(argc - 1, argv + 1);
    }
    const int crcPackageFailures = runCrcPackageTests(argc, argv);
    return runHttpTests(argc, argv) + crcPackageFailures;
}
