#ifndef JX_DEMOSONGS_H
#define JX_DEMOSONGS_H

// The project's own demo songs, composed here and written from samples
// synthesised here: nothing in them comes from elsewhere.

#include <cstdint>
#include <string>
#include <vector>

namespace jxdemo {

struct DemoSong {
    std::string fileName;        // "jx-demo.mod"
    std::vector<uint8_t> bytes;  // the whole file
};

// A short 4-channel MOD.
std::vector<uint8_t> MakeDemoMod();
// A short IT in instrument mode.
std::vector<uint8_t> MakeDemoIt();
// Both, in the order they are played.
std::vector<DemoSong> DemoSongs();

}  // namespace jxdemo

#endif
