/*
 * Mixes a set of owned voices into an output buffer, in pieces cut at the frames where a tick
 * callback falls due. AddInputs fills the owning list and, for as many voices as fit, a parallel
 * table with one sounding bit each. Render visits only the voices whose bits are set, or walks the
 * whole list once the group outgrows the table.
 */
#include "jxmixerinputgroup.h"

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::MixerInputGroup"};
MixerInput* AsInput(LinkedObject* node)
{
    return static_cast<MixerInput*>(node);
}

}  // namespace

MixerInputGroup::MixerInputGroup(Mixer* owner) : Object(owner->GetCore()), mixer(owner) {}

MixerInputGroup::~MixerInputGroup()
{
    while (LinkedObject* node = inputs.PopBack())
        delete AsInput(node);
}

Error MixerInputGroup::AddInputs(int count)
{
    for (int k = 0; k < count; ++k) {
        MixerInput* input = JX_NEW(core) MixerInput(mixer);
        if (input == nullptr)
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kScope("AddInputs"));
        inputs.PushBack(input);
        if (inputCount < TABLE_SIZE) {
            table[inputCount] = input;
            // Input 70, for example, gets bit 6 of word 1, matching table[70], which is how Render
            // finds it again.
            input->SetSoundingMark(&sounding[inputCount / 64], uint64_t{1} << (inputCount % 64));
        }
        ++inputCount;
    }
    return ERR_OK;
}

// The mark must be nonzero to claim the input: with 0 it still counts as free, and the next call
// can return it again.
MixerInput* MixerInputGroup::AllocateInput(uint8_t mark)
{
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext()) {
        MixerInput* input = AsInput(node);
        if (input->IsReserved() == 0 && input->GetState() == INPUT_STOPPED) {
            input->SetReserved(mark);
            return input;
        }
    }
    return nullptr;
}

Error MixerInputGroup::SetInputsReserved(uint8_t mark)
{
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext())
        AsInput(node)->SetReserved(mark);
    return ERR_OK;
}

Error MixerInputGroup::SetInputsState(int value)
{
    // Inputs without a sound refuse states other than stopped and report it
    // themselves; the group carries on with the rest.
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext())
        AsInput(node)->SetState(value);
    return ERR_OK;
}

// Set between renders, a count of 0 makes the callback run at the start of the next Render, before
// any frame is mixed. A null fn removes the callback.
Error MixerInputGroup::SetTickCallback(TickCallback fn, void* data, unsigned framesUntilFirstCall)
{
    tickCallback = fn;
    userData = data;
    countdown = framesUntilFirstCall;
    return ERR_OK;
}

int MixerInputGroup::CountPlayingInputs() const
{
    int playing = 0;
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext())
        if (AsInput(node)->GetState() == INPUT_PLAYING)
            ++playing;
    return playing;
}

// An error does not end the loop, so the remaining inputs still get the mode; the last error seen
// is returned.
Error MixerInputGroup::SetInterpolation(int mode)
{
    Error result = ERR_OK;
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext()) {
        Error err = AsInput(node)->SetInterpolation(mode);
        if (err != ERR_OK)
            result = err;
    }
    return result;
}

void MixerInputGroup::SetRenderOptions(unsigned options)
{
    for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext())
        AsInput(node)->SetRenderOptions(options);
}

unsigned MixerInputGroup::Render(int* mixBuffer, unsigned frames, uint8_t masterVolume)
{
    // Two full volumes give 255 * 255 >> 8 = 254. The gain is taken once per call, so a volume set
    // by the callback counts from the next Render.
    const uint8_t groupGain = static_cast<uint8_t>((volume * masterVolume) >> 8);
    const unsigned channels = mixer->GetChannels();
    unsigned remaining = frames;
    while (remaining != 0) {
        // With 1024 frames, a countdown of 300 and a callback that returns 500, the pieces are
        // 300, 500 and 224 frames, and 276 stay in countdown. A tick due exactly at the buffer's
        // end waits for the next Render.
        if (tickCallback != nullptr && countdown == 0) {
            // A negative return is taken as the unsigned count it converts
            // to, as for any other frame count the callback gives.
            countdown = static_cast<unsigned>(tickCallback(userData));
            // Keeping a callback with a countdown of 0 would make n 0 below, and the loop would
            // never advance.
            if (countdown == 0)
                tickCallback = nullptr;
        }
        unsigned n = remaining;
        if (tickCallback != nullptr) {
            if (countdown < n)
                n = countdown;
            countdown -= n;
        }
        if (inputCount <= TABLE_SIZE) {
            // The inputs whose bits are set, in table order.
            for (int w = 0; w * 64 < inputCount; ++w) {
                MixerInput* const* row = table + w * 64;
                // A stopped voice may still glide out (ramps only). One that
                // has fallen silent is passed over from now on.
                const auto mixOrForget = [&](unsigned bit) {
                    MixerInput* input = row[bit];
                    if (input->GetState() == INPUT_PLAYING || input->HasTail())
                        input->Mix(mixBuffer, static_cast<int>(n), groupGain);
                    else
                        sounding[w] &= ~(uint64_t{1} << bit);
                };
                const unsigned inWord = inputCount - w * 64 < 64 ? static_cast<unsigned>(inputCount - w * 64) : 64u;
                // Shifting a 64-bit value by 64 is undefined, so a full word has its own case.
                // With 70 inputs the second word has inWord 6 and all 63.
                const uint64_t all = inWord == 64 ? ~uint64_t{0} : (uint64_t{1} << inWord) - 1;
                if (sounding[w] == all) {
                    // All of them, as when every voice plays: in turn.
                    for (unsigned bit = 0; bit < inWord; ++bit)
                        mixOrForget(bit);
                } else {
                    // The walk uses a copy, so mixOrForget can clear marks in sounding[w]
                    // meanwhile; each step drops the lowest set bit.
                    for (uint64_t bits = sounding[w]; bits != 0; bits &= bits - 1)
                        mixOrForget(static_cast<unsigned>(__builtin_ctzll(bits)));
                }
            }
        } else {
            for (LinkedObject* node = inputs.GetFirst(); node != nullptr; node = node->GetNext()) {
                MixerInput* input = AsInput(node);
                if (input->GetState() == INPUT_PLAYING || input->HasTail())
                    input->Mix(mixBuffer, static_cast<int>(n), groupGain);
            }
        }
        remaining -= n;
        // The buffer holds one int per channel, so 300 stereo frames move it by 600.
        mixBuffer += static_cast<size_t>(n) * channels;
    }
    return frames;
}

}  // namespace audio
}  // namespace jx
