// A small host: builds a plucked tone as a WAVE file in memory, then plays a
// short tune with it over a soft looping drone, through the sound device.

#include <jx/jx.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const int kRate = 22050;  // the tone's sample rate; notes are played by frequency

void Put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A mono 16-bit PCM RIFF WAVE of `seconds` of a decaying tone at `hz`.
std::vector<uint8_t> ToneWave(double hz, double seconds, double decay)
{
    const double pi = 3.14159265358979323846;
    unsigned frames = static_cast<unsigned>(kRate * seconds);
    std::vector<uint8_t> wav;
    for (char c : {'R', 'I', 'F', 'F'}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, 36 + frames * 2);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, 16);
    Put16(wav, 1);  // PCM
    Put16(wav, 1);  // mono
    Put32(wav, kRate);
    Put32(wav, kRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, frames * 2);
    for (unsigned i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        // A fundamental with two soft overtones, fading out.
        double v = std::sin(2 * pi * hz * t) + 0.3 * std::sin(4 * pi * hz * t) + 0.1 * std::sin(6 * pi * hz * t);
        double envelope = decay > 0 ? std::exp(-t * decay) : 1.0;
        int sample = static_cast<int>(v * envelope * 18000.0);
        Put16(wav, static_cast<unsigned>(static_cast<uint16_t>(static_cast<int16_t>(sample))));
    }
    return wav;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Check(jx::Error result, const char* what)
{
    if (result != jx::ERR_OK) {
        std::fprintf(stderr, "play_demo: %s failed: %s\n", what, jx::GetErrorMsg(result));
        return false;
    }
    return true;
}

}  // namespace

int main()
{
    jx::Core* core = nullptr;
    if (!Check(jx::Core::Create(nullptr, &core), "creating the library context")) {
        return 1;
    }
    jx::audio::AudioPlayer* player = nullptr;
    if (!Check(jx::audio::AudioPlayer::Create(core, nullptr, &player), "opening the sound device")) {
        core->Destroy();
        return 1;
    }

    // 440 Hz at 22050 Hz: a note n semitones away plays at 22050 * 2^(n/12).
    std::vector<uint8_t> pluckWave = ToneWave(440.0, 0.6, 5.0);
    // Exactly 100 periods of 220 Hz, so that the loop joins without a click.
    std::vector<uint8_t> droneWave = ToneWave(220.0, 100.0 / 220.0, 0.0);
    jx::audio::Sound* pluck = nullptr;
    jx::audio::Sound* drone = nullptr;
    bool ok = Check(player->LoadSoundResource(pluckWave.data(), static_cast<int>(pluckWave.size()), &pluck),
                    "loading the tone") &&
              Check(player->LoadSoundResource(droneWave.data(), static_cast<int>(droneWave.size()), &drone),
                    "loading the drone");
    if (ok) {
        drone->SetLoop(jx::audio::LOOP_FORWARD, 0, -1);
        unsigned int droneHandle = 0;
        player->Play(drone, true, &droneHandle);
        player->SetVolume(droneHandle, 60);
        player->Resume(droneHandle);

        std::printf("Playing a short tune...\n");
        std::fflush(stdout);
        // Semitones from A4; panned from left to right and back.
        const int tune[] = {0, 4, 7, 12, 7, 4, 0, -5, -3, 0, 4, 9, 7, 4, 2, 0};
        const int count = static_cast<int>(sizeof tune / sizeof tune[0]);
        for (int i = 0; i < count; ++i) {
            unsigned int note = 0;
            if (player->Play(pluck, true, &note) != jx::ERR_OK) {
                continue;
            }
            int frequency = static_cast<int>(kRate * std::pow(2.0, tune[i] / 12.0) + 0.5);
            player->SetFrequency(note, frequency);
            int step = i < count / 2 ? i : count - 1 - i;
            player->SetPan(note, static_cast<unsigned char>(40 + step * 25));
            player->Resume(note);
            Sleep(i == count - 1 ? 600 : 220);
            player->ReleaseFinishedSlots();
        }
        player->Stop(droneHandle);
        Sleep(300);  // let the queued blocks play out
    }
    if (pluck != nullptr) player->FreeSoundResource(pluck);
    if (drone != nullptr) player->FreeSoundResource(drone);
    player->Destroy();
    core->Destroy();
    return ok ? 0 : 1;
}
