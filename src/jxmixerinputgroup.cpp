#include "jxmixerinputgroup.h"

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxreport.h"

namespace jx {
namespace audio {

MixerInputGroup::MixerInputGroup(Mixer* owner) : Object(owner->GetCore()), mixer(owner) {}
MixerInputGroup::~MixerInputGroup() {}
Error MixerInputGroup::AddInputs(int) { return ERR_OK; }
MixerInput* MixerInputGroup::AllocateInput(uint8_t) { return nullptr; }
Error MixerInputGroup::SetInputsReserved(uint8_t) { return ERR_OK; }
Error MixerInputGroup::SetInputsState(int) { return ERR_OK; }
Error MixerInputGroup::SetTickCallback(TickCallback fn, void* data, unsigned frames) { tickCallback = fn; userData = data; countdown = frames; return ERR_OK; }
int MixerInputGroup::CountPlayingInputs() const { return 0; }
Error MixerInputGroup::SetInterpolation(int) { return ERR_OK; }
unsigned MixerInputGroup::Render(int*, unsigned frames, uint8_t) { return frames; }

}  // namespace audio
}  // namespace jx
