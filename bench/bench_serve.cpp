// The round benchmark's loopback page server on its own, for long runs of lumivale-cli: serves
// N pages of about 45 KB at "/item/{n}", prints its port on the first line, then every `--every`
// seconds the connections accepted so far, and stops after `--seconds`.
//
//   bench_serve [--pages N] [--seconds S] [--every S]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifndef _WIN32
#include "page_server.h"

int main(int argc, char** argv)
{
    int pages = 2000;
    int seconds = 1800;
    int every = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--pages")
            pages = value;
        else if (arg == "--seconds")
            seconds = value;
        else if (arg == "--every")
            every = std::max(1, value);
    }
    lumivale::bench::PageServer server(pages);
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    for (int waited = 0; waited < seconds; waited += every) {
        std::this_thread::sleep_for(std::chrono::seconds(every));
        std::printf("connections %lld\n", server.connections());
        std::fflush(stdout);
    }
    return 0;
}
#else
int main()
{
    return 0;
}
#endif
