// Started by the process-control tests. Writes its argument vector, one word per line, to the file
// that GX_TEST_CHILD_OUT names (when set), then waits as its first word asks:
//   "wait"            sleeps until killed
//   "exit"            ends at once
//   "as-user <uid>"   takes that user and group, then sleeps until killed
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (const char* out = std::getenv("GX_TEST_CHILD_OUT")) {
        std::string text;
        for (int i = 0; i < argc; ++i)
            text += std::string(argv[i]) + "\n";
        // Which descriptors came along, as "fd <n>" lines, from 3 up.
        for (int fd = 3; fd < 64; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                text += "fd " + std::to_string(fd) + "\n";
        const std::string temporary = std::string(out) + ".part";
        if (FILE* file = std::fopen(temporary.c_str(), "w")) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
            std::rename(temporary.c_str(), out);
        }
    }
    if (argc >= 2 && std::strcmp(argv[1], "exit") == 0)
        return 0;
    if (argc >= 3 && std::strcmp(argv[1], "as-user") == 0) {
        const int uid = std::atoi(argv[2]);
        if (setgid(uid) != 0 || setuid(uid) != 0)
            return 3;
    }
    for (;;)
        pause();
}
