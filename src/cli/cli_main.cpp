#include <cstdio>

int main()
{
    std::puts("lumivale-cli");
    return 0;
}
