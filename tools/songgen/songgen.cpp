// Writes the demo songs into a directory: songgen DIR.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "demosongs.h"

// Creates the directory if needed and writes each song into it, stopping at the first failure. It
// returns 2 for a wrong argument count and 1 for a failed directory or file.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: songgen DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // Only the last path level is created; an existing directory is accepted.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "songgen: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    for (const jxdemo::DemoSong& song : jxdemo::DemoSongs()) {
        std::string path = dir + "/" + song.fileName;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        bool ok = file != nullptr && std::fwrite(song.bytes.data(), 1, song.bytes.size(), file) == song.bytes.size();
        // Buffered bytes may reach the disk only here, so a failed close also counts.
        if (file != nullptr && std::fclose(file) != 0)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "songgen: %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
