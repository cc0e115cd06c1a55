#include "jxitmodule.h"

#include "jxmixerinput.h"

namespace jx {
namespace audio {

// Placeholder voice layer: notes are accepted but not sounded yet.

void ITModule::TriggerNote(int channel)
{
    channels[channel].trigger = 0;
}

int ITModule::AllocateVirtualChannel(int)
{
    return -1;
}

void ITModule::ApplyNewNoteAction(ITChannel&) {}

void ITModule::StopVirtualChannel(int index)
{
    ITVirtualChannel& v = virtualChannels[index];
    if (!v.active) {
        return;
    }
    v.active = 0;
    v.input->SetState(INPUT_STOPPED);
    if (v.foreground) {
        channels[v.owner].hasVoice = 0;
    }
}

void ITModule::NoteOffVirtualChannel(int index)
{
    virtualChannels[index].keyOn = 0;
}

void ITModule::CheckDuplicates(int) {}

void ITModule::InitEnvelopes(bool, ITVirtualChannel&) {}

void ITModule::InitEnvelope(bool, const ITEnvelope&, ITEnvelopeState&) {}

void ITModule::StepEnvelope(const ITEnvelope&, ITEnvelopeState&) {}

uint32_t ITModule::AutoVibratoFactor(ITVirtualChannel&)
{
    return 65536;
}

void ITModule::UpdateVirtualChannel(int) {}

void ITModule::SweepStoppedVoices()
{
    for (int i = 0; i < numVirtualChannels; ++i) {
        ITVirtualChannel& v = virtualChannels[i];
        if (v.active && v.input->GetState() == INPUT_STOPPED) {
            v.active = 0;
            if (v.foreground) {
                channels[v.owner].hasVoice = 0;
            }
        }
    }
}

}  // namespace audio
}  // namespace jx
