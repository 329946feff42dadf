// The floor a command-line program built on QtCore cannot go below here: the libraries loaded, the
// application object made, one JSON line printed. The one-shot extract is timed beside it.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fputs("{\"value\":null}\n", stdout);
    return 0;
}
