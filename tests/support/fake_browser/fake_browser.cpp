// A stand-in for a browser on the DevTools pipe, for the tests of the pipe itself on every system:
// reads NUL-separated commands from descriptor 3 and answers each on descriptor 4 with its id and a
// product name. "Browser.close" is answered, then it ends; the end of its input ends it too.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#define read_fd _read
#define write_fd _write
#else
#include <unistd.h>
#define read_fd read
#define write_fd write
#endif

namespace {

bool answer(const std::string& command)
{
    const std::size_t at = command.find("\"id\": ");
    const long long id = at == std::string::npos ? 0 : std::atoll(command.c_str() + at + 6);
    std::string reply = "{\"id\": " + std::to_string(id) + ", \"result\": {\"product\": \"FakeBrowser/1.0\"}}";
    reply.push_back('\0');
    if (write_fd(4, reply.data(), unsigned(reply.size())) != int(reply.size()))
        return false;
    return command.find("\"Browser.close\"") == std::string::npos;
}

} // namespace

int main()
{
    std::string pending;
    char block[4096];
    for (;;) {
        const int got = int(read_fd(3, block, sizeof block));
        if (got <= 0)
            return 0;
        pending.append(block, std::size_t(got));
        for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!answer(command))
                return 0;
        }
    }
}
